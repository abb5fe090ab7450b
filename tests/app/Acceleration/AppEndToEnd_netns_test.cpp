// The whole product path started from the app: the app's own core (tests/app/support/AppDriver),
// run in the game namespace (the user's machine) and signed in against the test web API there,
// starts a game's acceleration through its start pipeline; the
// app installs the helper below a root of the test's own, the helper is started the way systemd
// starts it (on the first connection to its socket) in the game namespace and logs in to the test
// relay; the app's panel shows the acceleration on, its timer runs and its delay row shows what the
// app's probes of the relay's ping line measure; the game's traffic goes
// through the relay; the app's stop leaves nothing behind. A helper that never answers ends the
// app's start once, with a message, instead of asking to install again and again.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/support/AppProcess.h"
#include "support/BackgroundProcess.h"
#include "support/Eventually.h"
#include "support/GamePath.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using kvtest::GamePath;

#ifdef KV_APP_DRIVER

// The app's core in its own process, in `where` when given.
class App : public kvtest::AppProcess {
public:
    App(const std::string& socketPath, const std::string& groupPath, const std::string& proxyPassword,
        const std::vector<std::string>& extra = {}, const kvtest::NetNamespace* where = nullptr)
        : AppProcess(KV_APP_DRIVER, socketPath, groupPath, proxyPassword, extra, where)
    {
    }
};

const std::string kZone = R"({"acct_id":7,"zoneFlag":"e2e"})";
const std::string kNode = std::string(R"({"public_ip":")") + GamePath::kRelayAddress + R"(","ping_ports":[]})";

// The relay as the zone's node, probed on its ping line.
std::string probedNode(uint16_t pingPort)
{
    return std::string(R"({"public_ip":")") + GamePath::kRelayAddress + R"(","ping_ports":[)" +
           std::to_string(pingPort) + "]}";
}

// Whether a node probe result shows an answered probe: a delay above 0 and below the 300 ms the row
// shows for no answer, and a loss below 1.
bool measuredDelayLine(const std::string& log)
{
    for (size_t at = log.find("DELAY "); at != std::string::npos; at = log.find("DELAY ", at + 1)) {
        double node = 0;
        double loss = 1;
        long long game = 0;
        if (std::sscanf(log.c_str() + at, "DELAY %lf %lf %lld", &node, &loss, &game) == 3 && node > 0 && node < 300 &&
            loss < 1) {
            return true;
        }
    }
    return false;
}

TEST(AppEndToEnd, GameAcceleratedFromTheAppsOwnStart)
{
    KV_REQUIRE_NETNS();
    kvtest::GamePathOptions options;
    options.relayPingPorts = 1;
    GamePath path(options);
    ASSERT_FALSE(testing::Test::HasFailure());
    ASSERT_EQ(path.relayPingPorts().size(), 1u);
    const std::string before = path.machineState();
    const std::string socket = path.listenOnDemand();
    const std::string group = socket.substr(0, socket.rfind('/')) + "/group";
    App app(socket, group, "secret", {}, &path.gameNamespace());
    ASSERT_TRUE(kvtest::eventually([&] { return app.said("SIGNIN ok"); })) << app.log();

    app.command("start 42 " + kZone + " " + probedNode(path.relayPingPorts().at(0)));
    // The check finds no helper installed, installs it below the test's root, then connects.
    ASSERT_TRUE(path.startOnFirstClient(kvtest::kLoadedWait)) << app.log();
    EXPECT_TRUE(kvtest::fileExists(app.installRoot() + "/usr/local/libexec/com.palvik.Quillmoor.helper"));
    ASSERT_TRUE(kvtest::eventually([&] { return app.said("STATUS on"); })) << app.log() << "\n" << path.helper()->log();
    EXPECT_TRUE(app.said("STATUS getAccInfo"));
    EXPECT_TRUE(app.said("STATUS connecting"));
    EXPECT_GE(path.relayCounter("auth_successes"), 1);
    // The timer runs: its ticks count up.
    EXPECT_TRUE(kvtest::eventually([&] { return app.saidTickFrom(2); })) << app.log();
    // The delay row shows what the probes of the relay's ping line measure (one every 4 s).
    EXPECT_TRUE(kvtest::eventually([&] { return measuredDelayLine(app.log()); })) << app.log();
    EXPECT_GE(path.relayCounter("pings_local"), 1);

    // The game's traffic goes through the relay; HTTP to port 8080 goes straight out by the rules.
    const int64_t streamBytes = path.relayCounters({"tunnel_bytes_"});
    const kvtest::CommandResult tcp = path.game({"tcp", GamePath::kServerAddress, "7000", "--size", "200000"});
    EXPECT_EQ(kvtest::resultLine(tcp).rfind("OK", 0), 0u) << tcp.output;
    EXPECT_GE(path.relayCounters({"tunnel_bytes_"}) - streamBytes, 2 * 200000);
    const int64_t datagrams = path.relayCounter("udp_datagrams_in");
    const kvtest::CommandResult udp = path.game({"udp", GamePath::kServerAddress, "7001", "--count", "50"});
    EXPECT_EQ(kvtest::resultLine(udp).rfind("OK", 0), 0u) << udp.output;
    EXPECT_GE(path.relayCounter("udp_datagrams_in") - datagrams, 50);
    EXPECT_EQ(app.count("ERROR"), 0u) << app.log();

    app.command("stop");
    ASSERT_TRUE(kvtest::eventually([&] { return app.said("STATUS off"); })) << app.log();
    EXPECT_EQ(app.count("ERROR"), 0u) << app.log();
    // The app leaves; with its connection the helper's last client goes, and the helper ends.
    app.command("quit");
    EXPECT_TRUE(app.waitExit());
    EXPECT_EQ(path.helper()->waitExit(kvtest::kLoadedWait), 0) << path.helper()->log();
    EXPECT_EQ(path.machineState(), before);
}

// A user's traffic under the app's own start document, with the app's defaults (it asks for no rate
// limit): 200 MiB each way through the relay, not held to any limit the user never set, and
// datagrams of every size a game may send, from empty to the largest UDP payload, whole both ways
// (the relay cuts its answers to the tunnel's size as a real path does) while that TCP flow runs
// beside them; the acceleration stays on throughout.
TEST(AppEndToEnd, TheAppsOwnStartCarriesAUsersTrafficWhole)
{
    KV_REQUIRE_NETNS();
    GamePath path;
    ASSERT_FALSE(testing::Test::HasFailure());
    const std::string socket = path.listenOnDemand();
    const std::string group = socket.substr(0, socket.rfind('/')) + "/group";
    App app(socket, group, "secret", {}, &path.gameNamespace());
    ASSERT_TRUE(kvtest::eventually([&] { return app.said("SIGNIN ok"); })) << app.log();
    app.command("start 42 " + kZone + " " + kNode);
    ASSERT_TRUE(path.startOnFirstClient(kvtest::kLoadedWait)) << app.log();
    ASSERT_TRUE(kvtest::eventually([&] { return app.said("STATUS on"); })) << app.log() << "\n" << path.helper()->log();

    const size_t offs = app.count("STATUS off");
    const int64_t streamBytes = path.relayCounters({"tunnel_bytes_"});
    const int64_t datagrams = path.relayCounter("udp_datagrams_in");
    constexpr int64_t kBulk = 200LL << 20;
    const std::string tcpLog = path.file("bulk.log");
    auto bulk = path.gameInBackground(
        {"tcp", GamePath::kServerAddress, "7000", "--size", std::to_string(kBulk), "--timeout", "60"}, tcpLog);
    const kvtest::CommandResult udp = path.game(
        {"udpsizes", GamePath::kServerAddress, "7001", "--sizes", "0,1,1472,8000,12000,65507", "--count", "3"},
        std::chrono::minutes(5));
    EXPECT_EQ(kvtest::resultLine(udp).rfind("OK", 0), 0u) << udp.output << "\n" << path.helper()->log();
    // The bulk flow ends when every byte came back (its own time-out is for silence, not speed).
    ASSERT_TRUE(kvtest::eventually([&] { return !bulk->running(); }, std::chrono::minutes(20)));
    const std::string bulkResult = kvtest::readText(tcpLog);
    EXPECT_NE(bulkResult.find("OK tcp"), std::string::npos) << bulkResult << "\n" << path.helper()->log();
    EXPECT_GE(path.relayCounters({"tunnel_bytes_"}) - streamBytes, 2 * kBulk);
    EXPECT_GE(path.relayCounter("udp_datagrams_in") - datagrams, 6);
    EXPECT_EQ(app.count("STATUS off"), offs) << app.log();
    EXPECT_EQ(app.count("ERROR"), 0u) << app.log();

    app.command("stop");
    ASSERT_TRUE(kvtest::eventually([&] { return app.said("STATUS off"); })) << app.log();
    app.command("quit");
    EXPECT_TRUE(app.waitExit());
}

// A driver the test ends (SIGTERM, as when a test fails before its "quit") still removes its
// folders and its web API server's, with the test certificate authority's key: the App's end
// checks the driver's temporary folder.
TEST(AppEndToEnd, EndedDriverRemovesItsFolders)
{
    kvtest::TempDir dir;
    mkdir(dir.file("group").c_str(), 0755);
    App app(dir.file("helper.sock"), dir.file("group"), "secret");
    ASSERT_TRUE(kvtest::eventually([&] { return app.said("READY"); })) << app.log();
}

TEST(AppEndToEnd, SilentHelperEndsTheStartOnce)
{
    KV_REQUIRE_NETNS();
    // A socket where connections queue and nothing ever answers.
    kvtest::TempDir dir;
    const std::string socketPath = dir.file("helper.sock");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath.c_str());
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 16), 0);
    mkdir(dir.file("group").c_str(), 0755);

    App app(socketPath, dir.file("group"), "secret", {"--check-timeout", "500"});
    ASSERT_TRUE(kvtest::eventually([&] { return app.said("SIGNIN ok"); })) << app.log();
    app.command("start 42 " + kZone + " " + kNode);
    ASSERT_TRUE(kvtest::eventually([&] { return app.count("UNAVAILABLE") > 0; })) << app.log();
    EXPECT_TRUE(app.said("STATUS off"));
    // Long enough for several more checks and installations: none comes.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(app.count("UNAVAILABLE"), 1u) << app.log();
    EXPECT_EQ(app.count("ERROR"), 1u) << app.log();
    app.command("quit");
    EXPECT_TRUE(app.waitExit());
    close(listener);
}

#endif

} // namespace
