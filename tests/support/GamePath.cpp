/*
 * Builds a small network out of namespaces (game, relay, server and, for a hop chain, an exit
 * between the last two) and runs the helper, the relay and the game programs in it. The
 * constructor brings up the network, the game servers and the relay or v2ray; the helper comes
 * later, through startConnected() or through listenOnDemand() followed by startOnFirstClient().
 * Both go through launchHelper(), which gives the helper a resolver file and a state folder from
 * this object's own directory. Processes are started inside the namespace they belong to, and the
 * relay is also queried from its own.
 */
#include "support/GamePath.h"

#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/Command.h"
#include "support/Eventually.h"
#include "support/HelperUnit.h"
#include "support/TestCa.h"
#include "support/TestPaths.h"

namespace kvtest {

namespace {

using namespace std::chrono_literals;

const std::string kDemoScripts = std::string(kvtest::testSourceDir()) + "/../scripts/demo";

} // namespace

// A constructor cannot use the ASSERT macros, so a failed step records a failure and returns. The
// members set up after that step then stay empty, and a test should look for a failure before it
// goes on.
GamePath::GamePath(GamePathOptions options) : m_options(std::move(options))
{
    m_game = std::make_unique<NetNamespace>("gpgame");
    m_relayNs = std::make_unique<NetNamespace>("gprelay");
    m_server = std::make_unique<NetNamespace>("gpserver");
    if (!m_game->valid() || !m_relayNs->valid() || !m_server->valid()) {
        ADD_FAILURE() << "cannot make the namespaces";
        return;
    }
    m_links.push_back(std::make_unique<VethPair>(*m_game, "10.77.1.2/24", *m_relayNs, "10.77.1.1/24"));
    if (m_options.hopChain) {
        m_exitNs = std::make_unique<NetNamespace>("gpexit");
        if (!m_exitNs->valid()) {
            ADD_FAILURE() << "cannot make the exit namespace";
            return;
        }
        m_links.push_back(std::make_unique<VethPair>(*m_relayNs, "10.77.3.1/24", *m_exitNs, "10.77.3.2/24"));
        m_links.push_back(std::make_unique<VethPair>(*m_exitNs, "10.77.2.1/24", *m_server, "10.77.2.2/24"));
    } else {
        // (A pair's end names come from its namespaces' names: the relay's ends are one "a" and one "b".)
        m_links.push_back(std::make_unique<VethPair>(*m_relayNs, "10.77.2.1/24", *m_server, "10.77.2.2/24"));
    }
    // In both layouts the last link made is the one that ends at the server, so back() finds the
    // right device for the second address.
    m_server->execOrFail({"ip", "addr", "add", "10.77.2.3/24", "dev", m_links.back()->nameB()});
    m_game->execOrFail({"ip", "route", "add", "default", "via", kRelayAddress});
    m_server->execOrFail({"ip", "route", "add", "default", "via", "10.77.2.1"});
    // The relay namespace's own forwarding switch: flows that go straight out cross it.
    m_relayNs->execOrFail({"sysctl", "-qw", "net.ipv4.ip_forward=1"});
    writeText(file("resolv.conf"), "nameserver 10.77.2.2\n");
    mkdir(file("varlib").c_str(), 0755);

    // Both server addresses answer the same names: fast.game.test and game.test on the first,
    // plain.game.test on the second.
    for (const char* address : {kServerAddress, kSecondServerAddress}) {
        const std::string log = file(std::string("server-") + address + ".log");
        m_server->runInside([&] {
            m_servers.push_back(std::make_unique<BackgroundProcess>(
                std::vector<std::string>{"/usr/bin/python3", kDemoScripts + "/game_server.py", "--bind", address,
                                         "--answer", std::string("game.test=") + kServerAddress, "--answer",
                                         std::string("fast.game.test=") + kServerAddress, "--answer",
                                         std::string("plain.game.test=") + kSecondServerAddress},
                log));
        });
        // The wait also ends when the process dies, so a server that fails at once does not use up
        // the 60 s. The check below then tells the two endings apart by the log.
        const bool ready = eventually(
            [&] { return readText(log).find("READY") != std::string::npos || !m_servers.back()->running(); }, 60s);
        if (!ready || readText(log).find("READY") == std::string::npos) {
            ADD_FAILURE() << "the game server on " << address << " did not start: " << readText(log);
            return;
        }
    }

    if (!m_options.vlessUserId.empty()) {
        V2rayOptions v2ray;
        v2ray.listen = "0.0.0.0";
        v2ray.hosts = {{"game.test", kServerAddress},
                       {"fast.game.test", kServerAddress},
                       {"plain.game.test", kSecondServerAddress}};
        // v2ray stands in the relay's place, and the return below leaves m_relay null:
        // relayCommand() then answers with an empty string and the counters with -1.
        m_relayNs->runInside([&] { m_v2ray = std::make_unique<V2rayServer>(m_options.vlessUserId, v2ray); });
        if (!m_v2ray->running()) {
            ADD_FAILURE() << "v2ray did not start";
        }
        return;
    }

    // The engine knows the relay's control ports; the relay hands the DNS datagrams it carries to
    // the game server's DNS (the namespaces reach no public resolver).
    m_relayOptions.extraArgs = {"--bind",          "0.0.0.0", "--control-ports", "2080,7025,9999,2099",
                                "--dns-masq-port", "53",      "--dns-target",    std::string(kServerAddress) + ":53"};
    // The entry node's ping, on the port the engine's delay detection sends it to.
    m_relayOptions.extraArgs.insert(m_relayOptions.extraArgs.end(), {"--entry-ping-port", "9950"});
    m_relayOptions.switches = m_options.relaySwitches;
    if (!m_options.relayHeartbeat.empty()) {
        m_relayOptions.heartbeat = m_options.relayHeartbeat;
    }
    if (m_options.hopChain) {
        m_relayOptions.extraArgs.insert(m_relayOptions.extraArgs.end(), {"--hop-udp-ports", "4500"});
        // The exit relay gets a copy of the options as they are here: switches, heartbeat and hop
        // port included. The ping ports, the missing UDP data port and TLS are set further down
        // and apply to the entry relay alone, so moving a line across this copy changes the exit
        // too.
        TestRelayOptions exit = m_relayOptions;
        m_exitNs->runInside([&] { m_exitRelay = std::make_unique<TestRelay>(exit); });
    }
    m_relayOptions.pingPorts = m_options.relayPingPorts;
    if (m_options.noUdpDataPort) {
        m_relayOptions.udpDataPorts = 0;
    }
    if (m_options.tls) {
        // The engine checks the relay's certificate for the name it sends (SNI), not the address.
        TestCa ca(m_dir.path(), {"DNS:relay.quillmoor.invalid", std::string("IP:") + kRelayAddress});
        // A non-empty m_caFile is what makes launchHelper() pass the authority to the helper.
        m_caFile = ca.caFile;
        m_relayOptions.tls = true;
        m_relayOptions.certFile = ca.certFile;
        m_relayOptions.keyFile = ca.keyFile;
        m_relayOptions.extraArgs.insert(m_relayOptions.extraArgs.end(), {"--tls-port", "443"});
    }
    // The relay starts last, once its options are complete.
    m_relayNs->runInside([&] { m_relay = std::make_unique<TestRelay>(m_relayOptions); });
}

GamePath::~GamePath()
{
    if (m_listenFd >= 0) {
        close(m_listenFd);
    }
    // The helper goes before the relays and servers it talks to, and a background server is
    // dropped only when nothing in front of it is left.
    m_client.close();
    m_helper.reset();
    stopRelay();
    m_v2ray.reset();
    m_servers.clear();
}

void GamePath::restartRelay()
{
    // Needs a running relay: after stopRelay(), or with v2ray in its place, there is none to
    // restart.
    m_relayNs->runInside([&] { m_relay->restart(); });
}

std::string GamePath::relayCommand(const std::string& line)
{
    std::string answer;
    m_relayNs->runInside([&] { answer = m_relay ? m_relay->command(line) : std::string(); });
    return answer;
}

// Each relay is dropped inside its own namespace. A second call finds both pointers null and does
// nothing, which lets the destructor call this after a test has.
void GamePath::stopRelay()
{
    if (m_relay) {
        m_relayNs->runInside([&] { m_relay.reset(); });
    }
    if (m_exitRelay) {
        m_exitNs->runInside([&] { m_exitRelay.reset(); });
    }
}

// Starts from a fixture and overrides it in layers: the relay's address, then v2ray or the hop
// chain, then the test's own settings. The port comes from the running v2ray server, so this works
// only after the constructor has started it.
std::string GamePath::startDocument() const
{
    std::ifstream in(std::string(kvtest::testSourceDir()) + "/helper/client/fixtures/engine/start_mode0.json");
    nlohmann::json document = nlohmann::json::parse(in);
    document["server"]["address"] = kRelayAddress;
    document["client"]["password"] = "secret";
    if (m_v2ray) {
        document["client"]["mode"] = 16;
        document["server"]["port"] = m_v2ray->port();
        document["server"]["vlessId"] = m_options.vlessUserId;
    }
    if (m_options.hopChain) {
        const nlohmann::json entry = {{"ip", kRelayAddress}, {"tcp_port", {2080}}, {"udp_port", {4500}}};
        const nlohmann::json exit = {{"ip", kExitRelayAddress}, {"tcp_port", {2080}}, {"udp_port", {4500}}};
        // The outer braces make an array of one object, whose "path" lists the hops in travel
        // order, entry first. UDP port 4500 matches the --hop-udp-ports given to both relays, and
        // 2080 is one of their control ports.
        document["multiLink"] = {{{"server", kRelayAddress}, {"path", {entry, exit}}}};
    }
    // Applied last, so a test's setting wins over those above. Each value is JSON text: for
    // "/client/mode" the text 16 gives a number, while a string needs its own quotes inside the
    // value. Text that does not parse throws.
    for (const auto& [pointer, value] : m_options.startSettings) {
        document[nlohmann::json::json_pointer(pointer)] = nlohmann::json::parse(value);
    }
    return document.dump();
}

// Starts the helper that m_helper already holds; `listenFd` is a listening socket to hand over, or
// -1 for none. A failed ASSERT returns from this method only, so callers check HasFatalFailure()
// before they go on.
void GamePath::launchHelper(int listenFd)
{
    std::vector<std::string> arguments = {"--resolv-conf", file("resolv.conf"), "--state-directory",
                                          file("varlib") + "/com.palvik.Quillmoor.helper/store"};
    if (!m_caFile.empty()) {
        arguments.insert(arguments.end(), {"--relay-ca-file", m_caFile});
    }
    // The test's arguments follow the built-in ones.
    arguments.insert(arguments.end(), m_options.helperArguments.begin(), m_options.helperArguments.end());
    bool mounted = false;
    bool started = false;
    m_game->runInside([&] {
        // This thread's own mount namespace; the child the helper forks from it keeps it.
        mounted = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                  mount(file("resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0 &&
                  mount(file("varlib").c_str(), "/var/lib", nullptr, MS_BIND, nullptr) == 0;
        if (mounted) {
            started = m_helper->start(listenFd, arguments);
        }
    });
    // Checked out here because a failed ASSERT inside the lambda would leave only the lambda.
    ASSERT_TRUE(mounted) << "cannot give the helper its own resolver file: " << strerror(errno);
    ASSERT_TRUE(started);
}

// Replaces an earlier helper with a new one, connects, sends the start document and waits until
// CONNECTED is pulled. It reports through ASSERT, so the caller checks for a fatal failure
// afterwards.
void GamePath::startConnected()
{
    m_client.close();
    m_helper = std::make_unique<HelperProcess>();
    launchHelper(-1);
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    std::string error;
    // The daemon listens once it has started, which a loaded machine may take a while to get to.
    eventually([&] { return m_client.connect(m_helper->socketPath(), error); });
    // Pasted as JSON into the argument list, which becomes [document, null] or [document, divert].
    const std::string divert = m_options.divert.empty() ? "null" : m_options.divert;
    ASSERT_TRUE(m_client.call("startConfig", "[" + startDocument() + ", " + divert + "]", kLoadedWait, error)) << error;
    // The statuses are pulled as the app pulls them, each once and in the order written: the status
    // file alone may already hold the next one (share mode reports its subnet at once) when it is read.
    std::string status;
    // Each round pulls one status and the wait stops at CONNECTED, so later ones are left for the
    // test to pull. When a call fails, its error in angle brackets takes the place of the status
    // in the failure text.
    const bool connected = eventually([&] {
        const std::optional<platform::ServiceReply> reply =
            m_client.call("getMessage", R"(["kAccStatusChangeMessageNotification"])", kLoadedWait, error);
        status = reply ? reply->replyJson : "<" + error + ">";
        return status.find(R"("eventName":"CONNECTED")") != std::string::npos;
    });
    ASSERT_TRUE(connected) << "no CONNECTED, the last status pulled: " << status << "\n" << m_helper->log();
}

// The test holds the listening socket itself and no helper runs yet; the HelperProcess made here
// supplies the socket path and is started by startOnFirstClient(). Clients that connect before
// then wait in the listen queue.
std::string GamePath::listenOnDemand()
{
    m_client.close();
    m_helper = std::make_unique<HelperProcess>();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", m_helper->socketPath().c_str());
    m_listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Connecting to a Unix socket needs write permission on its file, so the mode is opened to
    // other users. This comes before listen, so no client can get in while the mode is still the
    // default.
    if (m_listenFd < 0 || bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        chmod(address.sun_path, 0666) != 0 || listen(m_listenFd, 16) != 0) {
        ADD_FAILURE() << "cannot listen on " << m_helper->socketPath() << ": " << strerror(errno);
    }
    return m_helper->socketPath();
}

// False when nobody connects within `timeout`, when there is no listening socket, or when the
// launch fails. The socket is given up after one launch, so another round needs listenOnDemand()
// again.
bool GamePath::startOnFirstClient(std::chrono::milliseconds timeout)
{
    pollfd pending{m_listenFd, POLLIN, 0};
    // A readable listening socket means a connection is waiting. It is not accepted here, so the
    // helper finds that first client still in the queue.
    if (m_listenFd < 0 || poll(&pending, 1, static_cast<int>(timeout.count())) != 1) {
        return false;
    }
    launchHelper(m_listenFd);
    close(m_listenFd); // the daemon holds it now
    m_listenFd = -1;
    return !::testing::Test::HasFatalFailure();
}

// True only when the helper answered and then exited with 0. Without an answer the exit is not
// waited for, and m_helper is kept either way.
bool GamePath::disconnect()
{
    std::string error;
    const bool answered = m_client.call("disconnect", "[]", kLoadedWait, error).has_value();
    m_client.close();
    // Exit status 0: a sanitizer's report at exit (a leak, say) fails the test too.
    return answered && m_helper && m_helper->waitExit(kLoadedWait) == 0;
}

// The game namespace, the resolver file and the state folder belong to this object and stay as the
// helper left them, for runUnitStopAction() or another start to work on.
void GamePath::killHelper()
{
    // Killed before its client goes: a closed connection would let the helper stop cleanly first.
    m_helper.reset();
    m_client.close();
}

// Runs the command of the service unit's ExecStopPost entry in the game namespace, so the test
// follows the unit. A result of -1 with a message means that no command was found or the files
// could not be mounted.
CommandResult GamePath::runUnitStopAction() const
{
    std::string error;
    const std::vector<std::string> argv = helperUnitCommand("service", "ExecStopPost", error);
    if (argv.empty()) {
        return CommandResult{-1, error};
    }
    // This stands as the result unless the mounts succeed and the command replaces it.
    CommandResult result{-1, "cannot give the stop action the helper's files"};
    m_game->runInside([&] {
        // The helper's view of the machine: its resolver file and its state folder.
        const bool mounted = unshare(CLONE_NEWNS) == 0 &&
                             mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                             mount(file("resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0 &&
                             mount(file("varlib").c_str(), "/var/lib", nullptr, MS_BIND, nullptr) == 0;
        if (mounted) {
            result = runCommand(argv, kLoadedWait);
        }
    });
    return result;
}

// Two limits apply: `timeout` is for the whole program, --timeout for a single exchange within it.
CommandResult GamePath::game(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout) const
{
    // Each exchange waits for its answer as long as a loaded machine may need, unless the test
    // gives its own bound (a later --timeout wins).
    std::vector<std::string> argv = {"/usr/bin/python3", kDemoScripts + "/game_client.py", "--timeout", "20"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return m_game->exec(argv, timeout);
}

std::unique_ptr<BackgroundProcess> GamePath::gameInBackground(const std::vector<std::string>& arguments,
                                                              const std::string& logPath) const
{
    // No --timeout is added here, unlike in game(), so the program's own default holds unless the
    // test passes one.
    std::vector<std::string> argv = {"/usr/bin/python3", kDemoScripts + "/game_client.py"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::unique_ptr<BackgroundProcess> process;
    m_game->runInside([&] { process = std::make_unique<BackgroundProcess>(argv, logPath); });
    return process;
}

// -1 when there is no relay, which is also the case when v2ray runs instead.
int64_t GamePath::relayCounter(const std::string& name)
{
    int64_t value = -1;
    m_relayNs->runInside([&] { value = m_relay ? m_relay->counter(name) : -1; });
    return value;
}

int64_t GamePath::exitRelayCounter(const std::string& name)
{
    int64_t value = -1;
    // The exit namespace exists only with a hop chain; otherwise the answer is -1.
    if (m_exitNs) {
        m_exitNs->runInside([&] { value = m_exitRelay ? m_exitRelay->counter(name) : -1; });
    }
    return value;
}

// Adds up the counters whose names start with one of `prefixes`, taken from a single answer of the
// relay. No match gives 0; no relay or an unreadable answer gives -1.
int64_t GamePath::relayCounters(const std::vector<std::string>& prefixes)
{
    std::string answer;
    m_relayNs->runInside([&] { answer = m_relay ? m_relay->command("counters") : ""; });
    // With exceptions turned off, text that is not JSON, such as the empty answer without a relay,
    // gives a value that is no object.
    const nlohmann::json counters = nlohmann::json::parse(answer, nullptr, false);
    int64_t sum = 0;
    if (!counters.is_object()) {
        return -1;
    }
    for (const auto& [name, value] : counters.items()) {
        for (const std::string& prefix : prefixes) {
            if (name.rfind(prefix, 0) == 0 && value.is_number_integer()) {
                sum += value.get<int64_t>();
                // A counter is added once even if several prefixes fit: with "udp" and "udp_in", a
                // counter udp_in of 3 adds 3 and not 6.
                break;
            }
        }
    }
    return sum;
}

std::string GamePath::resolverText() const
{
    // The helper has this same file bound over /etc/resolv.conf, so what it writes there in place
    // shows up here.
    return readText(file("resolv.conf"));
}

// One text made of the game namespace's links, IPv4 addresses, routes of all tables, rules and
// forwarding switch, plus the resolver file. Taken at two moments, it can be compared as a plain
// string to see whether anything in it changed.
std::string GamePath::machineState() const
{
    const std::string addresses = m_game->ipState({"-4", "-o", "addr", "show"});
    return m_game->ipState({"-o", "link", "show"}) + addresses +
           m_game->ipState({"-4", "route", "show", "table", "all"}) + m_game->ipState({"rule", "show"}) +
           "ip_forward " + m_game->execOrFail({"cat", "/proc/sys/net/ipv4/ip_forward"}) + resolverText();
}

} // namespace kvtest
