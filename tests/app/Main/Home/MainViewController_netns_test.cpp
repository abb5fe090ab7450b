// The main window end to end, as a person uses it: the app's real main window with its own screens
// (the driver tests/app/support/MainDriver, offscreen, animations at zero length), run in the game
// namespace and signed in against the test web API there. Clicks open the game tab's catalogue, a
// search finds a game, its tile opens the detail panel, the zone row opens the zone and node window,
// which ranks the test relay's nodes by what its probes measure (the relay's ping line answers, the
// other node is silent), and its button starts the game. The panel reaches the accelerated state
// with the delay the app's probes of the relay measure in its delay row (not the 300 ms and 100 %
// of no answer), the game's traffic goes through the relay, and the stop button ends it.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "app/support/AppProcess.h"
#include "app/support/RelayNodes.h"
#include "support/Eventually.h"
#include "support/GamePath.h"

namespace {

using namespace std::chrono_literals;
using kvtest::gameNodes;
using kvtest::GamePath;
using kvtest::kSilentNode;

#ifdef KV_MAIN_DRIVER

std::string shots()
{
    const char* folder = std::getenv("CORVANE_SCREENSHOTS");
    return folder != nullptr ? folder : KV_SCREENS_SHOTS;
}

// The delay row shows a measured delay: a number of milliseconds below the 300 ms of no answer,
// with a loss below 100 %.
bool measuredDelayShown(const std::string& log)
{
    for (size_t at = log.find("DELAY "); at != std::string::npos; at = log.find("DELAY ", at + 1)) {
        double delay = 0;
        int loss = 100;
        if (std::sscanf(log.c_str() + at, "DELAY %lfms %d%%", &delay, &loss) == 2 && delay < 300 && loss < 100) {
            return true;
        }
    }
    return false;
}

TEST(MainWindowEndToEnd, GameFoundByItsNameAcceleratedAndStoppedByClicks)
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
    kvtest::AppProcess app(KV_MAIN_DRIVER, socket, group, "secret", {"--shots", shots()}, &path.gameNamespace());
    ASSERT_TRUE(kvtest::eventually([&] { return app.said("SIGNIN ok"); })) << app.log();
    app.command("serve game_nodes_default " + gameNodes(path.relayPingPorts().at(0)));

    app.command("catalogue");
    ASSERT_TRUE(kvtest::eventually([&] { return app.count("CATALOGUE ") > 0; })) << app.log();
    app.command("search 1003");
    ASSERT_TRUE(kvtest::eventually([&] { return app.count("RESULTS ") > 0; })) << app.log();
    EXPECT_EQ(app.lineAfter("RESULTS ").rfind("游戏1003,", 0), 0u) << app.lineAfter("RESULTS ");
    app.command("pick 0");
    ASSERT_TRUE(kvtest::eventually([&] { return app.said("PANEL 游戏1003"); })) << app.log();
    app.command("shot main-detail-panel");

    app.command("zone");
    ASSERT_TRUE(kvtest::eventually([&] { return app.count("RANKED ") > 0; })) << app.log();
    const std::string ranked = app.lineAfter("RANKED ");
    const std::string relay = std::string(GamePath::kRelayAddress) + "=";
    ASSERT_EQ(ranked.rfind(relay, 0), 0u) << ranked;
    EXPECT_GT(std::stod(ranked.substr(relay.size())), 0) << ranked;
    EXPECT_NE(ranked.find(std::string(",") + kSilentNode + "=0"), std::string::npos) << ranked;

    ASSERT_TRUE(path.startOnFirstClient(kvtest::kLoadedWait)) << app.log();
    ASSERT_TRUE(kvtest::eventually([&] { return app.said("GAME on"); })) << app.log() << "\n" << path.helper()->log();
    EXPECT_TRUE(app.said("GAME connecting"));
    EXPECT_GE(path.relayCounter("auth_successes"), 1);
    // The node probe runs every 4 s while accelerated; the row shows what it measured.
    EXPECT_TRUE(kvtest::eventually([&] { return measuredDelayShown(app.log()); })) << app.log();
    app.command("shot main-detail-accelerating");

    const int64_t streamBytes = path.relayCounters({"tunnel_bytes_"});
    const kvtest::CommandResult tcp = path.game({"tcp", GamePath::kServerAddress, "7000", "--size", "100000"});
    EXPECT_EQ(kvtest::resultLine(tcp).rfind("OK", 0), 0u) << tcp.output;
    EXPECT_GE(path.relayCounters({"tunnel_bytes_"}) - streamBytes, 2 * 100000);
    EXPECT_EQ(app.count("ERROR"), 0u) << app.log();
    EXPECT_EQ(app.count("FAILED"), 0u) << app.log();

    app.command("stop");
    ASSERT_TRUE(kvtest::eventually([&] { return app.said("GAME off"); })) << app.log();
    app.command("quit");
    EXPECT_TRUE(app.waitExit());
    EXPECT_EQ(path.helper()->waitExit(kvtest::kLoadedWait), 0) << path.helper()->log();
    EXPECT_EQ(path.machineState(), before);
}

#endif

} // namespace
