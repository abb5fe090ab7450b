// The engine client driven through its public entry: a start document in, events, log lines and
// the stand-in parts' records out, with requests sent the ways the shell and a local tool send
// them (control pipe, management socket).
#include "client/socks5Client.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "client/InputManager.h"
#include "client/Intermediary.h"
#include "common/ClientConfigure.h"
#include "common/EventUpLoad.h"
#include "helper/client/EnginePeers.h"
#include "helper/session/RecordingSession.h"
#include "management/SessionInfoManager.h"
#include "ping/DupProcessingHandler.h"
#include "ping/ProcessingHandlerManager.h"
#include "ratelimit/RateLimiterManager.h"
#include "session/ControlSessionManager.h"
#include "session/VlessControlSession.h"
#include "support/DropPrivileges.h"
#include "support/EchoServers.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/V2rayServer.h"
#include "vpn/VpnControlManager.h"

namespace kvproxy {
namespace {

using namespace std::chrono_literals;

struct Event {
    std::string name;
    int32_t code;
    std::string message;
    uint32_t clientMode;
    uint32_t eventId;
};

// A local management tool: a Unix datagram socket bound to its own path.
class ManagementTool {
public:
    ManagementTool(const std::string& dir, const std::string& enginePath) : m_enginePath(enginePath)
    {
        m_path = dir + "/tool-" + std::to_string(getpid()) + "-" + std::to_string(s_next++);
        m_fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address = addressOf(m_path);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        timeval timeout{2, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    }
    ~ManagementTool()
    {
        close(m_fd);
        unlink(m_path.c_str());
    }
    bool send(uint32_t type, const std::string& payload = std::string())
    {
        std::string datagram(4, '\0');
        std::memcpy(datagram.data(), &type, 4);
        datagram += payload;
        sockaddr_un engine = addressOf(m_enginePath);
        return sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&engine),
                      sizeof(engine)) == static_cast<ssize_t>(datagram.size());
    }
    std::optional<std::string> receive()
    {
        char buffer[65536];
        const ssize_t n = recv(m_fd, buffer, sizeof(buffer), 0);
        if (n < 0) {
            return std::nullopt;
        }
        return std::string(buffer, static_cast<size_t>(n));
    }

private:
    static sockaddr_un addressOf(const std::string& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        return address;
    }
    static inline int s_next = 0;
    std::string m_enginePath;
    std::string m_path;
    int m_fd = -1;
};

class EngineClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Singleton<ClientConfigure>::resetInstance();
        Singleton<SessionInfoManager>::instance()->reset();
        char pattern[] = "/tmp/kv-engine-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        chmod(m_dir.c_str(), 0755);
        EngineOptions options;
        options.parts = m_parts;
        options.managementSocketPath = m_dir + "/mgmt.sock";
        options.managementGroup = "adm";
        options.dnsProbeHost = "";
        m_client.reset(
            static_cast<socks5Client*>(createVpnClient([this](UploadEvent& event) { record(event); }, options)));
        m_client->initial([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
            m_changed.notify_all();
        });
    }
    void TearDown() override
    {
        if (m_thread.joinable()) {
            m_client->requestStop();
            m_thread.join();
        }
        m_client->deInitial();
        m_client.reset();
        Singleton<SessionInfoManager>::instance()->reset();
        Singleton<ClientConfigure>::resetInstance();
        std::system(("rm -rf " + m_dir).c_str());
    }

    void record(UploadEvent& event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(Event{event.eventName, event.code, event.message, event.clientMode, event.eventId});
        m_changed.notify_all();
    }

    void startEngine(const std::string& fixture)
    {
        startEngineWith(kvtest::readFixture("engine/" + fixture + ".json"));
    }
    void startEngineWith(const std::string& config)
    {
        m_thread = std::thread([this, config] { m_result = m_client->start(config, nullptr, nullptr); });
    }
    int joinEngine()
    {
        m_thread.join();
        return m_result;
    }

    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, done);
    }
    bool waitForEvent(const std::string& name, size_t count = 1)
    {
        return waitFor([&] {
            return static_cast<size_t>(std::count_if(m_events.begin(), m_events.end(),
                                                     [&](const Event& e) { return e.name == name; })) >= count;
        });
    }
    bool waitForLine(const std::string& fragment)
    {
        return waitFor([&] {
            return std::any_of(m_lines.begin(), m_lines.end(),
                               [&](const std::string& line) { return line.find(fragment) != std::string::npos; });
        });
    }
    std::vector<std::string> eventNames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> names;
        for (const Event& event : m_events) {
            names.push_back(event.name);
        }
        return names;
    }
    bool logged(const std::string& fragment)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::any_of(m_lines.begin(), m_lines.end(),
                           [&](const std::string& line) { return line.find(fragment) != std::string::npos; });
    }
    // Runs `body` on the engine thread and waits for it.
    void onEngine(const std::function<void()>& body)
    {
        std::promise<void> done;
        boost::asio::post(*m_client->ioContext(), [&] {
            body();
            done.set_value();
        });
        done.get_future().wait();
    }

    std::shared_ptr<kvtest::StandInParts> m_parts = std::make_shared<kvtest::StandInParts>();
    std::unique_ptr<socks5Client> m_client;
    std::thread m_thread;
    int m_result = -1;
    std::string m_dir;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
    std::vector<std::string> m_lines;
};

TEST_F(EngineClientTest, BrokenDocumentIsRefusedWithConfigVpnFailed)
{
    EXPECT_EQ(m_client->start("{\"client\":", nullptr, nullptr), 0);
    ASSERT_EQ(m_events.size(), 1u);
    EXPECT_EQ(m_events[0].name, "CONFIG_VPN_FAILED");
    EXPECT_EQ(m_events[0].code, 201010);
    EXPECT_TRUE(logged("parse proxy vpn config failed"));
    EXPECT_FALSE(m_client->running());
}

TEST_F(EngineClientTest, RunWithStandInsFromLoginToStop)
{
    startEngine("start_mode0");
    ASSERT_TRUE(waitForEvent("CONNECTED"));
    // The stand-in relay session logged in: the packet path is assembled once.
    ASSERT_TRUE(waitFor([&] { return m_parts->tunClient && !m_parts->tunClient->options.empty(); }));
    std::shared_ptr<kvtest::RecordingControl> tunnel = m_parts->control("session");
    ASSERT_TRUE(tunnel);
    EXPECT_EQ(tunnel->startedAddress, "203.0.113.10");
    EXPECT_EQ(tunnel->mode, 0u);
    EXPECT_EQ(m_parts->processorGameId, 5u);
    onEngine([&] {
        EXPECT_TRUE(m_client->processorStarted());
        auto manager = m_client->controlSessionManager(5);
        ASSERT_TRUE(manager);
        EXPECT_TRUE(manager->find("local"));
        EXPECT_EQ(manager->find("tunnel"), tunnel);
        EXPECT_EQ(m_client->intermediary()->controlSessionManager(5), manager);
        EXPECT_EQ(m_parts->processor->calls.front(), "initial");
        EXPECT_EQ(tunnel->hub(), m_client->intermediary());
    });
    // The stand-in device came up: its report reached the game's relay session.
    ASSERT_TRUE(waitFor([&] { return !tunnel->tunEvents.empty(); }));
    EXPECT_EQ(tunnel->tunEvents.front(), "connected");
    EXPECT_EQ(m_client->getConnectInfo().tunName, "tun7");
    EXPECT_NE(m_parts->tunClient->options.find("route 128.0.0.0/1"), std::string::npos);

    // The start document's secrets never reach the log.
    EXPECT_TRUE(logged("\"password\":\"***\""));
    EXPECT_FALSE(logged("hunter2-secret"));
    EXPECT_FALSE(logged("token-secret-123"));

    // 15 and 16 through the control pipe: the "tunnel" object is asked twice per manager pass.
    // (The counters change without waking waitFor, which wakes at events and log lines.)
    m_client->pause();
    ASSERT_TRUE(kvtest::eventually([&] { return tunnel->pauses == 2; }));
    m_client->resume("10.0.0.1");
    ASSERT_TRUE(kvtest::eventually([&] { return tunnel->resumes == 2; }));

    // 19 and 20: the divert download line on and off; off closes its sessions.
    m_client->switchCn2Download(true);
    ASSERT_TRUE(waitForLine("cn2 download is up."));
    m_client->switchCn2Download(false);
    ASSERT_TRUE(waitForLine("cn2 download is down."));
    onEngine([&] {
        EXPECT_FALSE(Singleton<ClientConfigure>::instance()->m_cn2DownloadEnabled);
        EXPECT_EQ(m_parts->processor->calls.back(), "closeSessions");
        EXPECT_EQ(m_parts->processor->texts.back(),
                  R"({"operations":[{"type":"closeSessions","value":{"outTag":"cn2_download"}}]})");
    });

    // The divert configuration; 11 then starts its further sessions on the engine thread.
    EXPECT_TRUE(m_client->startDivert(kvtest::readFixture("divert/start_full.json")));
    ASSERT_TRUE(waitFor([&] { return m_parts->control("area eu") != nullptr; }));
    EXPECT_EQ(m_parts->control("cn2")->startedAddress, "1.2.3.4");
    EXPECT_EQ(m_parts->control("area eu")->startedAddress, "10.4.4.4");
    EXPECT_TRUE(m_client->startDivert("{}")) << "a second divert start is a no-op";

    // A process divert added and removed again (18).
    m_client->addProcessDivert(kvtest::readFixture("process/add_game7.json"));
    ASSERT_TRUE(waitFor([&] { return m_parts->control("process") != nullptr; }));
    m_client->delProcessDivert(kvtest::readFixture("process/del_game7.json"));
    ASSERT_TRUE(waitForLine("del process, game id:7"));
    EXPECT_EQ(m_parts->control("process")->stops, 1);

    // 21 and 13 from the local management tool, then 10 stops the engine.
    ManagementTool tool(m_dir, m_dir + "/mgmt.sock");
    ASSERT_TRUE(tool.send(21, "WARN"));
    ASSERT_TRUE(tool.send(13, "ignored bytes"));
    EXPECT_TRUE(tool.receive().has_value()) << "the session list";
    EXPECT_EQ(tool.receive(), "\xFF");
    EXPECT_EQ(Singleton<ClientConfigure>::instance()->m_logLevel, 3u);
    ASSERT_TRUE(tool.send(21, "DEBUG"));
    ASSERT_TRUE(tool.send(14));
    ASSERT_TRUE(waitForLine("unknow control type:14"));
    EXPECT_EQ(Singleton<ClientConfigure>::instance()->m_logLevel, 1u);
    ASSERT_TRUE(tool.send(10));
    EXPECT_EQ(joinEngine(), 1);

    const std::vector<std::string> names = eventNames();
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names.front(), "CONNECTING");
    EXPECT_EQ(names[names.size() - 2], "ACC_STOP_INFO");
    EXPECT_EQ(names.back(), "IDLE");
    EXPECT_EQ(tunnel->stops, 1);
    EXPECT_TRUE(m_parts->tunClient->stopped) << "the stop takes the device down";
    EXPECT_EQ(m_parts->processor->calls.back(), "deinitial");
    EXPECT_TRUE(logged("receive stop control message"));
    // The management socket went with the engine.
    struct stat info {};
    EXPECT_NE(stat((m_dir + "/mgmt.sock").c_str(), &info), 0);
}

// Process diverts are games of their own, kept apart from the games of the start even when a
// document names the main game's id: its delete, before any add, does nothing; its add makes a
// manager beside the main game's, which stays as it was; its delete stops only that manager.
TEST_F(EngineClientTest, AProcessDivertNamingTheMainGameLeavesTheMainGamesManager)
{
    startEngine("start_mode0"); // main game 5
    ASSERT_TRUE(waitForEvent("CONNECTED"));
    ASSERT_TRUE(waitFor([&] { return m_parts->tunClient && !m_parts->tunClient->options.empty(); }));
    std::shared_ptr<kvtest::RecordingControl> mainTunnel = m_parts->control("session");
    std::shared_ptr<ControlSessionManager> mainManager;
    onEngine([&] { mainManager = m_client->controlSessionManager(5); });
    ASSERT_TRUE(mainManager);
    auto processTunnel = [&](uint32_t gameId) -> std::shared_ptr<kvtest::RecordingControl> {
        std::lock_guard<std::mutex> lock(m_parts->mutex);
        for (const auto& made : m_parts->controls) {
            if (made->kind == "process" && made->gameId == gameId) {
                return made;
            }
        }
        return nullptr;
    };
    // The game 7 fixtures with another game id.
    auto forGame = [](std::string text, uint32_t gameId) {
        const std::string from = "\"game_id\": 7";
        const std::string to = "\"game_id\": " + std::to_string(gameId);
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
        return text;
    };
    const std::string add7 = kvtest::readFixture("process/add_game7.json");
    const std::string del7 = kvtest::readFixture("process/del_game7.json");

    // A delete naming the main game: the pipe handles it before the next delete, which is logged.
    m_client->addProcessDivert(add7);
    ASSERT_TRUE(waitFor([&] { return processTunnel(7) != nullptr; }));
    m_client->delProcessDivert(forGame(del7, 5));
    m_client->delProcessDivert(del7);
    ASSERT_TRUE(waitForLine("del process, game id:7"));
    EXPECT_FALSE(logged("del process, game id:5"));
    EXPECT_EQ(mainTunnel->stops, 0);
    onEngine([&] {
        EXPECT_EQ(m_client->controlSessionManager(5), mainManager);
        EXPECT_EQ(mainManager->find("tunnel"), mainTunnel);
        EXPECT_EQ(std::count(m_parts->processor->calls.begin(), m_parts->processor->calls.end(), "removeGameDivert"),
                  1);
    });

    // An add naming the main game makes a manager of its own.
    m_client->addProcessDivert(forGame(add7, 5));
    ASSERT_TRUE(waitFor([&] { return processTunnel(5) != nullptr; }));
    std::shared_ptr<kvtest::RecordingControl> added = processTunnel(5);
    onEngine([&] {
        EXPECT_EQ(m_client->controlSessionManager(5), mainManager);
        EXPECT_EQ(mainManager->find("tunnel"), mainTunnel);
        std::shared_ptr<ControlSessionManager> own = m_client->processDivertManager(5);
        ASSERT_TRUE(own);
        EXPECT_NE(own, mainManager);
        EXPECT_EQ(own->find("tunnel"), added);
    });
    EXPECT_EQ(mainTunnel->stops, 0);

    // Its delete stops it, and only it.
    m_client->delProcessDivert(forGame(del7, 5));
    ASSERT_TRUE(waitForLine("del process, game id:5"));
    EXPECT_EQ(added->stops, 1);
    EXPECT_EQ(mainTunnel->stops, 0);
    onEngine([&] {
        EXPECT_EQ(m_client->controlSessionManager(5), mainManager);
        EXPECT_EQ(m_client->processDivertManager(5), nullptr);
    });
    m_client->requestStop();
    EXPECT_EQ(joinEngine(), 1);
    EXPECT_EQ(mainTunnel->stops, 1);
}

// A process-divert game's sessions stop with the engine, and pause and resume with it.
TEST_F(EngineClientTest, AProcessDivertGamePausesResumesAndStopsWithTheEngine)
{
    startEngine("start_mode0");
    ASSERT_TRUE(waitForEvent("CONNECTED"));
    ASSERT_TRUE(waitFor([&] { return m_parts->tunClient && !m_parts->tunClient->options.empty(); }));
    m_client->addProcessDivert(kvtest::readFixture("process/add_game7.json"));
    ASSERT_TRUE(waitFor([&] { return m_parts->control("process") != nullptr; }));
    std::shared_ptr<kvtest::RecordingControl> process = m_parts->control("process");
    m_client->pause();
    ASSERT_TRUE(kvtest::eventually([&] { return process->pauses > 0; }));
    m_client->resume("10.0.0.1");
    ASSERT_TRUE(kvtest::eventually([&] { return process->resumes > 0; }));
    m_client->requestStop();
    EXPECT_EQ(joinEngine(), 1);
    EXPECT_EQ(process->stops, 1);
}

TEST_F(EngineClientTest, ManagementSocketAnswersOnlyRootAndTheGroup)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to send as another user";
    }
    startEngine("start_mode0");
    ASSERT_TRUE(waitForEvent("CONNECTING"));
    const std::string engine = m_dir + "/mgmt.sock";
    struct stat info {};
    ASSERT_EQ(stat(engine.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    EXPECT_EQ(info.st_gid, 4u);
    // Open the file for the test, so the kernel's credentials, not the file mode, decide.
    chmod(engine.c_str(), 0666);
    chmod(m_dir.c_str(), 0777);
    const std::string dir = m_dir;
    const int refused = kvtest::runAsUser(65534, 65534, {}, [dir, engine] {
        ManagementTool tool(dir, engine);
        if (!tool.send(10)) {
            return 3;
        }
        return tool.receive() ? 1 : 0;
    });
    EXPECT_EQ(refused, 0);
    ASSERT_TRUE(waitForLine("management request from uid 65534 refused"));
    EXPECT_TRUE(m_client->running()) << "the refused stop did nothing";
}

// The loopback UDP ports of this process's own sockets, from the kernel's socket table.
std::set<uint16_t> ownLoopbackUdpPorts()
{
    std::set<std::string> inodes;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind("socket:[", 0) == 0) {
            inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    std::set<uint16_t> ports;
    std::ifstream table("/proc/self/net/udp");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (local.rfind("0100007F:", 0) == 0 && inodes.count(inode) != 0) {
            ports.insert(static_cast<uint16_t>(std::stoul(local.substr(9), nullptr, 16)));
        }
    }
    return ports;
}

// Another local user tries what reached the control pipe of old: bind one of the engine's loopback
// UDP ports beside it (address reuse) and send a stop request from there to every other one.
TEST_F(EngineClientTest, ControlPipeIsOutOfReachOfOtherUsers)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to send as another user";
    }
    const std::set<uint16_t> before = ownLoopbackUdpPorts();
    startEngine("start_mode0");
    ASSERT_TRUE(waitForEvent("CONNECTED"));
    std::vector<uint16_t> opened;
    for (uint16_t port : ownLoopbackUdpPorts()) {
        if (before.count(port) == 0) {
            opened.push_back(port);
        }
    }
    const int sent = kvtest::runAsUser(65534, 65534, {}, [opened] {
        int count = 0;
        for (uint16_t from : opened) {
            for (uint16_t to : opened) {
                const int fd = socket(AF_INET, SOCK_DGRAM, 0);
                const int on = 1;
                setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                address.sin_port = htons(from);
                if (from != to && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
                    address.sin_port = htons(to);
                    const uint32_t stop = 10;
                    count += sendto(fd, &stop, sizeof(stop), 0, reinterpret_cast<sockaddr*>(&address),
                                    sizeof(address)) == sizeof(stop);
                }
                close(fd);
            }
        }
        return count;
    });
    ASSERT_GE(sent, 0);
    // A request of the engine's own, behind anything the other user got through.
    m_client->switchCn2Download(true);
    ASSERT_TRUE(waitForLine("cn2 download is up."));
    EXPECT_FALSE(logged("receive stop control message")) << sent << " datagrams got out";
    EXPECT_TRUE(m_client->running());
}

// The divert document's relay addresses: one that is no numeric address refuses its session alone,
// with a line; the sessions after it start and the engine runs on.
struct DivertAddressCase {
    const char* name;
    std::string replaced; // the address of start_full.json made a host name
    std::string refused;  // the session named in the line
};

class DivertAddresses : public EngineClientTest, public ::testing::WithParamInterface<DivertAddressCase> {};

TEST_P(DivertAddresses, ABadAddressIsRefusedAlone)
{
    const DivertAddressCase& c = GetParam();
    m_parts->parseStartAddresses = true;
    startEngine("start_mode0");
    ASSERT_TRUE(waitForEvent("CONNECTED"));
    std::string divert = kvtest::readFixture("divert/start_full.json");
    divert.replace(divert.find("\"" + c.replaced + "\""), c.replaced.size() + 2, "\"relay.example\"");
    EXPECT_TRUE(m_client->startDivert(divert));
    ASSERT_TRUE(waitForLine("start " + c.refused + " control session refused, address:relay.example"));
    ASSERT_TRUE(waitFor([&] { return m_parts->haProxyCount() > 0; })) << "the sessions after it started";
    for (const auto& session :
         std::vector<std::pair<std::string, std::string>>{{"cn2", "1.2.3.4"}, {"area eu", "10.4.4.4"}}) {
        const std::string& kind = session.first;
        const std::string& address = session.second;
        if (address == c.replaced) {
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return m_parts->control(kind) && m_parts->control(kind)->starts > 0; })) << kind;
        EXPECT_EQ(m_parts->control(kind)->startedAddress, address);
    }
    EXPECT_FALSE(logged("main run failed"));
    EXPECT_TRUE(m_client->running());
}

INSTANTIATE_TEST_SUITE_P(Cases, DivertAddresses,
                         ::testing::Values(DivertAddressCase{"cn2", "1.2.3.4", "cn2"},
                                           DivertAddressCase{"area", "10.4.4.4", "eu"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineClientTest, ExceptionInAHandlerEndsAsACleanDisconnect)
{
    m_parts->login = false;
    startEngine("start_mode0");
    ASSERT_TRUE(waitForEvent("CONNECTING"));
    std::shared_ptr<kvtest::RecordingControl> tunnel = m_parts->control("session");
    onEngine([&] { tunnel->throwOnPause = true; });
    m_client->pause();
    EXPECT_EQ(joinEngine(), 0);
    const std::vector<std::string> names = eventNames();
    EXPECT_EQ(names.back(), "DISCONNECTED");
    EXPECT_EQ(std::count(names.begin(), names.end(), "IDLE"), 0);
    EXPECT_EQ(m_events.back().code, 302005);
    EXPECT_TRUE(logged("main run failed, message:pause exploded"));
    EXPECT_EQ(tunnel->stops, 1) << "the stop sequence ran";
    // The client can run again after the failure.
    m_parts->login = false;
    startEngine("start_mode0");
    ASSERT_TRUE(waitForEvent("CONNECTING", 2));
}

TEST_F(EngineClientTest, ProcessorThatCannotStartStopsTheEngine)
{
    m_parts->processorInitialFails = true;
    startEngine("start_mode0");
    EXPECT_EQ(joinEngine(), 1);
    EXPECT_TRUE(logged("data process delegator initial failed, error:stack cannot start"));
    EXPECT_FALSE(m_client->processorStarted());
    EXPECT_EQ(eventNames().back(), "IDLE");
}

TEST_F(EngineClientTest, SpeedReportEveryTwoSecondsUntilTheStop)
{
    m_parts->login = false;
    startEngine("start_mode0");
    ASSERT_TRUE(waitForEvent("CONNECTING"));
    const uint32_t sent = 3000000;
    onEngine([&] {
        m_client->sessionConnected(0, 5);
        Singleton<SessionInfoManager>::instance()->addCounter(sent, 1);
    });
    ASSERT_TRUE(waitForEvent("SESSION_SPEED", 2));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> reports;
        for (const Event& event : m_events) {
            if (event.name == "SESSION_SPEED") {
                reports.push_back(event.message);
            }
        }
        EXPECT_EQ(reports[0], R"({"send":{"value":"1.43","unit":"MB/s"},"receive":{"value":"0.00","unit":"KB/s"}})");
        EXPECT_EQ(reports[1], R"({"send":{"value":"0.00","unit":"KB/s"},"receive":{"value":"0.00","unit":"KB/s"}})");
    }
    // A second connected report restarts the report; still one report per period.
    onEngine([&] { m_client->sessionConnected(0, 5); });
    m_client->requestStop();
    EXPECT_EQ(joinEngine(), 1);
    // The engine's loop has ended at the join, so no timer of the run can report after it (a window
    // of a period waited for nothing); the stop's own events carry no speed report.
    const std::vector<std::string> names = eventNames();
    const auto stopInfo = std::find(names.begin(), names.end(), "ACC_STOP_INFO");
    ASSERT_NE(stopInfo, names.end());
    EXPECT_EQ(std::count(stopInfo, names.end(), "SESSION_SPEED"), 0) << "no report after the stop";
}

TEST_F(EngineClientTest, ModesWithoutAProcessorRunWithoutDereferencingOne)
{
    startEngine("start_mode6"); // client mode 6: control mode 3
    ASSERT_TRUE(waitForEvent("CONNECTED"));
    std::shared_ptr<kvtest::RecordingControl> tunnel = m_parts->control("session");
    EXPECT_EQ(tunnel->mode, 3u);
    onEngine([&] {
        EXPECT_TRUE(m_client->processorStarted());
        EXPECT_EQ(m_client->processor(), nullptr);
        EXPECT_EQ(m_client->inputManager()->mode(), 3u);
        BufferPtr packet(new BufferAllocatedType(64, 0));
        m_client->intermediary()->onTunMessage(2, packet, 5); // nothing to give it to
    });
    EXPECT_FALSE(m_client->startDivert(kvtest::readFixture("divert/start_full.json")));
    EXPECT_TRUE(logged("init divert filter failed"));
    m_client->switchCn2Download(false); // closes no sessions: there is no processor
    ASSERT_TRUE(waitForLine("cn2 download is down."));
    m_client->requestStop();
    EXPECT_EQ(joinEngine(), 1);
}

// The VLESS control object reports itself connected with control mode 17: the packet path is
// assembled as for a plain tun mode, so the tun device comes up and its flows reach the object.
TEST_F(EngineClientTest, TheVlessModeAssemblesTheGatewayAndAPlainTunInput)
{
    startEngine("start_mode16"); // client mode 16: control mode 17
    ASSERT_TRUE(waitForEvent("CONNECTED"));
    ASSERT_TRUE(waitFor([&] { return m_parts->tunClient && !m_parts->tunClient->options.empty(); }));
    std::shared_ptr<kvtest::RecordingControl> vless = m_parts->control("vless");
    ASSERT_TRUE(vless);
    EXPECT_EQ(vless->mode, 17u);
    onEngine([&] {
        EXPECT_TRUE(m_client->processorStarted());
        EXPECT_EQ(m_client->processor(), m_parts->processor);
        EXPECT_EQ(m_client->inputManager()->mode(), 0u);
        EXPECT_EQ(m_client->controlSessionManager(5)->find("tunnel"), vless);
        EXPECT_EQ(vless->hub(), m_client->intermediary());
    });
    ASSERT_TRUE(waitFor([&] { return !vless->tunEvents.empty(); }));
    EXPECT_EQ(vless->tunEvents.front(), "connected");
    EXPECT_FALSE(logged("unknow mode connected"));
    EXPECT_FALSE(logged("set lwip is mac share mode"));
    m_client->requestStop();
    EXPECT_EQ(joinEngine(), 1);
}

// Parts whose VLESS control object is the engine's own, against Debian's v2ray as the server.
class RealVlessParts : public kvtest::StandInParts {
public:
    std::shared_ptr<ControlBase> makeVlessControlSession(clientSessionDelegator* delegator, IoContextPtr io,
                                                         uint32_t gameId, uint32_t mode) override
    {
        // The server is on loopback: its sockets need no protection.
        return std::make_shared<VlessControlSession>(delegator, std::move(io), gameId, mode, SocketProtect{});
    }
};

class EngineClientVless : public EngineClientTest {
protected:
    EngineClientVless() { m_parts = std::make_shared<RealVlessParts>(); }
    void SetUp() override
    {
        if (!kvtest::V2rayServer::installed()) {
            GTEST_SKIP() << "v2ray is not installed";
        }
        EngineClientTest::SetUp();
    }

    // The VLESS start document for `gameId`: the server's address and port, our user id there.
    static std::string vlessStart(uint32_t gameId, const std::string& address, uint16_t port, const std::string& user)
    {
        std::string config = kvtest::readFixture("engine/start_mode16.json");
        auto set = [&config](const std::string& from, const std::string& to) {
            ASSERT_NE(config.find(from), std::string::npos) << from;
            config.replace(config.find(from), from.size(), to);
        };
        set("\"address\": \"203.0.113.10\",\n  \"port\": 443", "\"address\": \"" + address +
                                                                   "\",\n  \"port\": " + std::to_string(port) +
                                                                   ",\n  \"vlessId\": \"" + user + "\"");
        set("\"game_id\": 5", "\"game_id\": " + std::to_string(gameId));
        return config;
    }

    static constexpr const char* kUser = "b831381d-6324-4d53-ad4f-8cda48b30811";
};

// A start for another game while the configuration still holds an earlier start's game (the
// reader ran without a reset in between): the VLESS object of the new game connects to the new
// server with the new user id, all three values read from the game's own record.
TEST_F(EngineClientVless, ASecondStartForAnotherGameUsesItsOwnServerAndUserId)
{
    kvtest::V2rayServer server(kUser);
    ASSERT_TRUE(server.running());
    kvtest::TcpEchoServer target("hi:");
    // The earlier start: another server address (no server there) and a user id the server
    // does not know.
    ASSERT_TRUE(
        m_client->parseStartConfig(vlessStart(5, "127.0.0.2", server.port(), "00000000-0000-0000-0000-000000000001")));

    startEngineWith(vlessStart(7, "127.0.0.1", server.port(), kUser));
    ASSERT_TRUE(waitForEvent("CONNECTED"));
    std::shared_ptr<kvtest::RecordingSession> flow;
    std::shared_ptr<OutputTransportBase> output;
    onEngine([&] {
        std::shared_ptr<ControlSessionManager> manager = m_client->controlSessionManager(7);
        ASSERT_TRUE(manager);
        std::shared_ptr<ControlBase> vless = manager->find("tunnel");
        ASSERT_TRUE(std::dynamic_pointer_cast<VlessControlSession>(vless));
        EndPointAdapter first(0x7F000001, target.port(), 6, "tunnel", 0, 0);
        EndPointAdapter second(0x0A0A0A02, 40000, 6, "tunnel", 0, 0);
        output = vless->createTcpSession(first, second);
        ASSERT_TRUE(output);
        flow = std::make_shared<kvtest::RecordingSession>();
        flow->output = output;
        output->setSession(flow);
    });
    ASSERT_TRUE(flow);
    // The flow's state lives on the engine thread: it is read there.
    auto received = [&] {
        std::string text;
        bool ended = false;
        onEngine([&] {
            text.assign(flow->received.begin(), flow->received.end());
            ended = flow->aborts > 0 || flow->cancels > 0;
        });
        return ended ? "ended: " + text : text;
    };
    ASSERT_TRUE(kvtest::eventually([&] { return received() != ""; }));
    ASSERT_EQ(received(), "hi:") << "the server took the request";
    onEngine([&] { output->sendMsg(kvtest::bufferOf({'p', 'i', 'n', 'g'}), nullptr); });
    EXPECT_TRUE(kvtest::eventually([&] { return received() == "hi:ping"; })) << received();
    onEngine([&] { output->close(); });
    m_client->requestStop();
    EXPECT_EQ(joinEngine(), 1);
}

TEST_F(EngineClientTest, StopRequestsWithoutARunningEngine)
{
    m_client->requestStop();
    EXPECT_TRUE(logged("receive stop action"));
    EXPECT_TRUE(logged("already stopped"));
    // "waitingToStop" returns at once when nothing runs, rather than after waiting out its 15 s.
    const auto before = std::chrono::steady_clock::now();
    m_client->registerCallback("waitingToStop", nullptr, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 15s);
}

TEST_F(EngineClientTest, SecondStartWhileRunningIsRefused)
{
    m_parts->login = false;
    startEngine("start_mode0");
    ASSERT_TRUE(waitForEvent("CONNECTING"));
    EXPECT_EQ(m_client->start(kvtest::readFixture("engine/start_mode0.json"), nullptr, nullptr), 0);
    EXPECT_TRUE(logged("proxy is already running, start refused"));
    m_client->requestStop();
    EXPECT_EQ(joinEngine(), 1);
}

TEST_F(EngineClientTest, EventsCarryTheClientsIdentifiers)
{
    m_parts->login = false;
    startEngine("start_mode0");
    ASSERT_TRUE(waitForEvent("CONNECTING"));
    m_client->uploadEvent(0, "HAP_UPLOAD", "dropped");
    m_client->uploadDetailedEvent(0, "HAP_UPLOAD", -1, "", "kept");
    m_client->uploadDetailedEvent(103007, "AUTH_FAILED", -1, "", "");
    Singleton<EventUpLoad>::instance()->upload(0, "REPORT_USE_TLS", "via singleton");
    m_client->requestStop();
    joinEngine();
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> seen;
    for (const Event& event : m_events) {
        if (event.name == "HAP_UPLOAD" || event.name == "AUTH_FAILED" || event.name == "REPORT_USE_TLS") {
            seen.push_back(event.name + " " + event.message);
            EXPECT_EQ(event.eventId, 11u);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"HAP_UPLOAD kept", "AUTH_FAILED authentication failed",
                                              "REPORT_USE_TLS via singleton"}));
}

// A coverage "flush" command among the game operations raises the coverage report at once, on the
// caller's thread, with no engine running; other operations raise nothing.
TEST_F(EngineClientTest, CoverageFlushRaisesTheCoverageReport)
{
    m_client->postGameOperations(R"({"operations":[]})");
    m_client->postGameOperations(R"({"coverage":{"operation":"flush"}})");
    std::lock_guard<std::mutex> lock(m_mutex);
    ASSERT_EQ(m_events.size(), 1u);
    EXPECT_EQ(m_events[0].name, "COVERAGE_FLUSH");
    EXPECT_EQ(m_events[0].code, 0);
    const std::string& message = m_events[0].message;
    const std::string head = R"({"description":"Unknown Coverage","commitID":")";
    const std::string tail = R"(","productLine":56})";
    ASSERT_EQ(message.size(), head.size() + 40 + tail.size()) << message;
    EXPECT_EQ(message.substr(0, head.size()), head);
    EXPECT_EQ(message.substr(head.size() + 40), tail);
    const std::string commit = message.substr(head.size(), 40);
    EXPECT_EQ(commit.find_first_not_of("0123456789abcdef"), std::string::npos) << commit;
}

// The stop reports what BitTorrent traffic was counted, then forgets the counters, puts the
// main game's record back to its first values and drops the engine-wide rate limits and
// operation handlers of the run, so that the next start begins without them.
TEST_F(EngineClientTest, StopSummarisesTheCountersAndResetsTheGamesRecord)
{
    startEngine("start_mode0");
    ASSERT_TRUE(waitForEvent("CONNECTED"));
    onEngine([&] {
        // The start set the rate limits (the record's TCP rate limit, for want of others); a game
        // operation's handler is registered the way a profile's duplication rules register theirs.
        EXPECT_NE(Singleton<RateLimiterManager>::instance()->upload(), nullptr);
        EXPECT_NE(Singleton<RateLimiterManager>::instance()->download(), nullptr);
        Singleton<ProcessingHandlerManager>::instance()->registerHandler("dup", new DupProcessingHandler());
        Singleton<SessionInfoManager>::instance()->addTraffic(1000, 2000, 3, 4);
        ClientConfig& record = Singleton<ClientConfigure>::instance()->getGameConfig(5);
        record.m_tcpRateLimit = 7;
        record.m_mtu = 900;
    });
    m_client->requestStop();
    EXPECT_EQ(joinEngine(), 1);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto summary =
            std::find_if(m_events.begin(), m_events.end(), [](const Event& e) { return e.name == "ACC_STOP_INFO"; });
        ASSERT_NE(summary, m_events.end());
        EXPECT_EQ(summary->message, R"({"btPacketInfo":{"recvBytesCount":1000,"sendBytesCount":2000,)"
                                    R"("recvPkgCount":3,"sendPkgCount":4}})");
    }
    EXPECT_EQ(Singleton<SessionInfoManager>::instance()->btPacketsInfo(), "");
    const ClientConfig& record = Singleton<ClientConfigure>::instance()->getGameConfig(5);
    EXPECT_EQ(record.m_tcpRateLimit, 384u);
    EXPECT_EQ(record.m_mtu, 1400u);
    EXPECT_EQ(Singleton<RateLimiterManager>::instance()->upload(), nullptr);
    EXPECT_EQ(Singleton<RateLimiterManager>::instance()->download(), nullptr);
    EXPECT_EQ(Singleton<ProcessingHandlerManager>::instance()->handler("dup"), nullptr);
}

struct ClassifierCase {
    uint32_t clientMode;
    uint32_t controlMode;
    bool classifies;
};

class EngineClientClassifier : public EngineClientTest, public ::testing::WithParamInterface<ClassifierCase> {};

// Control modes 1 and 4 ask the gateway which way each packet goes; the other tun modes do not.
TEST_P(EngineClientClassifier, TheInputAsksTheProcessorOnlyInModesOneAndFour)
{
    const ClassifierCase& c = GetParam();
    std::string config = kvtest::readFixture("engine/start_mode0.json");
    const std::string mode = "\"mode\": 0,";
    ASSERT_NE(config.find(mode), std::string::npos);
    config.replace(config.find(mode), mode.size(), "\"mode\": " + std::to_string(c.clientMode) + ",");
    startEngineWith(config);
    ASSERT_TRUE(waitForEvent("CONNECTED"));
    ASSERT_TRUE(waitFor([&] { return m_client->processorStarted(); }));
    onEngine([&] {
        {
            std::lock_guard<std::mutex> lock(m_parts->mutex);
            EXPECT_TRUE(std::any_of(m_parts->controls.begin(), m_parts->controls.end(),
                                    [&](const auto& made) { return made->mode == c.controlMode; }));
        }
        ASSERT_TRUE(m_parts->processor);
        m_parts->processor->dataHostAnswer = "tunnel";
        const std::string packet = "packet bytes";
        const std::string divert = m_client->inputManager()->classify(reinterpret_cast<const uint8_t*>(packet.data()),
                                                                      static_cast<uint32_t>(packet.size()));
        EXPECT_EQ(divert, c.classifies ? "tunnel" : "local");
        const auto& calls = m_parts->processor->calls;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "checkDataHost"), c.classifies ? 1 : 0);
    });
    m_client->requestStop();
    EXPECT_EQ(joinEngine(), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, EngineClientClassifier,
                         ::testing::Values(ClassifierCase{0, 0, false}, ClassifierCase{2, 1, true},
                                           ClassifierCase{9, 4, true}),
                         [](const auto& info) { return "clientMode" + std::to_string(info.param.clientMode); });

struct ModeCase {
    uint32_t mainMode;
    uint32_t defaultMode;
    uint32_t controlMode;
};

class ControlModeTable : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ControlModeTable, ClientModeGivesControlMode)
{
    EXPECT_EQ(controlModeFor(GetParam().mainMode, GetParam().defaultMode), GetParam().controlMode);
}

INSTANTIATE_TEST_SUITE_P(Modes, ControlModeTable,
                         ::testing::Values(ModeCase{13, 0, 2}, ModeCase{7, 0, 9}, ModeCase{6, 0, 3}, ModeCase{9, 0, 4},
                                           ModeCase{2, 0, 1}, ModeCase{15, 16, 16}, ModeCase{8, 16, 17},
                                           ModeCase{8, 0, 0}, ModeCase{0, 0, 0}, ModeCase{16, 16, 17}));

// Parts of a build that lacks the packet processors of the listener modes and the VPN control
// manager (null, as EngineParts hands out a piece it cannot make).
class PartsWithoutModes : public kvtest::StandInParts {
public:
    std::shared_ptr<ControlBase> makeVpnControlManager(clientSessionDelegator*, IoContextPtr, uint32_t, uint32_t,
                                                       std::string&) override
    {
        return nullptr;
    }
    std::shared_ptr<DataProcessDelegator> makeRpcManager(IoContextPtr, uint32_t) override { return nullptr; }
    std::shared_ptr<DataProcessDelegator> makeHookManager(IoContextPtr, uint32_t) override { return nullptr; }
};

struct MissingPartCase {
    const char* name;
    int clientMode;
    const char* reason;
};

class EngineClientMissingParts : public EngineClientTest, public ::testing::WithParamInterface<MissingPartCase> {
protected:
    EngineClientMissingParts() { m_parts = std::make_shared<PartsWithoutModes>(); }
};

// A mode whose pieces the engine lacks ends the start with the reason, never runs as another mode.
TEST_P(EngineClientMissingParts, ModeIsRefusedWithItsReasonAndTheEngineStops)
{
    std::string config = kvtest::readFixture("engine/start_mode0.json");
    const std::string mode = "\"mode\": 0,";
    ASSERT_NE(config.find(mode), std::string::npos);
    config.replace(config.find(mode), mode.size(), "\"mode\": " + std::to_string(GetParam().clientMode) + ",");
    m_thread = std::thread([this, config] { m_result = m_client->start(config, nullptr, nullptr); });

    ASSERT_TRUE(waitForEvent("IDLE")) << "the engine did not stop by itself";
    EXPECT_EQ(joinEngine(), 1);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto refused = std::find_if(m_events.begin(), m_events.end(),
                                [](const Event& event) { return event.name == "CONFIG_VPN_FAILED"; });
    ASSERT_NE(refused, m_events.end());
    EXPECT_EQ(refused->code, 201010);
    EXPECT_NE(refused->message.find(GetParam().reason), std::string::npos) << refused->message;
    EXPECT_EQ(m_parts->processor, nullptr) << "run with another mode's processor";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, EngineClientMissingParts,
    ::testing::Values(MissingPartCase{"Rpc", 13, "control mode 2 cannot run: its packet processor"},
                      MissingPartCase{"Hook", 7, "control mode 9 cannot run: its packet processor"},
                      MissingPartCase{"Vpn", 2, "control mode 1 cannot run: the VPN control manager"}),
    [](const auto& info) { return std::string(info.param.name); });

// The built-in VPN control manager with its stand-in siblings: only the manager is the real one.
class PartsWithTheBuiltInVpnManager : public kvtest::StandInParts {
public:
    std::shared_ptr<ControlBase> makeVpnControlManager(clientSessionDelegator* delegator, IoContextPtr io,
                                                       uint32_t gameId, uint32_t mode, std::string& refusal) override
    {
        return EngineParts::makeVpnControlManager(delegator, std::move(io), gameId, mode, refusal);
    }
};

class EngineClientVpnKey : public EngineClientTest {
protected:
    EngineClientVpnKey() { m_parts = std::make_shared<PartsWithTheBuiltInVpnManager>(); }
    ~EngineClientVpnKey() override { kvproxy::installVpnSettings(kvproxy::VpnSettings()); }
};

// A VPN login key that is not 32 hexadecimal digits: no login can be made, and the refusal says
// so (not that the engine lacks the manager).
TEST_F(EngineClientVpnKey, ABadLoginKeyRefusesTheModeWithThatReason)
{
    kvproxy::VpnSettings settings;
    settings.authKey = "4be07a1fd3c86e20b9f1a7c4e6d05f3"; // one digit short
    kvproxy::installVpnSettings(settings);
    kvtest::LogCapture capture;
    std::string config = kvtest::readFixture("engine/start_mode0.json");
    const std::string mode = "\"mode\": 0,";
    ASSERT_NE(config.find(mode), std::string::npos);
    config.replace(config.find(mode), mode.size(), "\"mode\": 2,");
    m_thread = std::thread([this, config] { m_result = m_client->start(config, nullptr, nullptr); });

    ASSERT_TRUE(waitForEvent("IDLE")) << "the engine did not stop by itself";
    EXPECT_EQ(joinEngine(), 1);
    EXPECT_TRUE(capture.contains("create vpn login message failed.")) << capture.text();
    std::lock_guard<std::mutex> lock(m_mutex);
    auto refused = std::find_if(m_events.begin(), m_events.end(),
                                [](const Event& event) { return event.name == "CONFIG_VPN_FAILED"; });
    ASSERT_NE(refused, m_events.end());
    EXPECT_EQ(refused->code, 201010);
    EXPECT_EQ(refused->message, "control mode 1 cannot run: its login key setting is not 32 hexadecimal digits");
}

TEST(EngineClientNames, DivertDriverAndDefaultMessages)
{
    const std::pair<int, std::string> drivers[] = {{6, "nfs"},       {7, "hook"},    {8, "vpn"},      {9, "wfp"},
                                                   {13, "ntkernel"}, {5, "Unknown"}, {10, "Unknown"}, {14, "Unknown"}};
    for (const auto& [kind, name] : drivers) {
        EXPECT_EQ(divertDriverName(kind), name) << kind;
    }
    const std::pair<int32_t, std::string> messages[] = {{103007, "authentication failed"},
                                                        {3005, "authentication failed"},
                                                        {3009, "authentication failed"},
                                                        {3010, "force offline"},
                                                        {2009, "connect to server failed"},
                                                        {1009, "tunnel corrupt"},
                                                        {201017, "config init failed"},
                                                        {2007, "keep alive time out"},
                                                        {2008, ""},
                                                        {3011, ""},
                                                        {-1009, ""},
                                                        {201010, ""},
                                                        {302005, ""}};
    for (const auto& [code, message] : messages) {
        EXPECT_EQ(defaultEventMessage(code), message) << code;
    }
}

} // namespace
} // namespace kvproxy
