// The game and application screens end to end: the app with its real widgets (offscreen, the
// screens driver tests/app/support/ScreensDriver), run in the game namespace and signed in against
// the test web API there. A game is chosen from the catalogue; the zone and node window ranks the
// test relay's nodes by the delay its probes measure (the relay's ping line answers, the other node
// is silent); its start button starts the game through the app's own start pipeline, and the panel
// reaches the accelerated state with the game's traffic through the relay. The same for an
// application: the application screen's node panel ranks the relay's nodes, the fastest is chosen
// and started, and the traffic goes through the relay.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "app/support/AppProcess.h"
#include "app/support/RelayNodes.h"
#include "support/Eventually.h"
#include "support/GamePath.h"

namespace {

using namespace std::chrono_literals;
using kvtest::appNodes;
using kvtest::gameNodes;
using kvtest::GamePath;
using kvtest::kSilentNode;

#ifdef KV_SCREENS_DRIVER

class ScreensEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        KV_REQUIRE_NETNS();
        kvtest::GamePathOptions options;
        options.relayPingPorts = 1;
        m_path = std::make_unique<GamePath>(options);
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(m_path->relayPingPorts().size(), 1u);
        m_before = m_path->machineState();
        const std::string socket = m_path->listenOnDemand();
        const std::string group = socket.substr(0, socket.rfind('/')) + "/group";
        m_app = std::make_unique<kvtest::AppProcess>(KV_SCREENS_DRIVER, socket, group, "secret",
                                                     std::vector<std::string>{"--shots", shots()},
                                                     &m_path->gameNamespace());
        ASSERT_TRUE(kvtest::eventually([&] { return m_app->said("SIGNIN ok"); })) << m_app->log();
    }
    void TearDown() override
    {
        if (m_app) {
            m_app->command("quit");
            EXPECT_TRUE(m_app->waitExit());
        }
        if (m_path && m_path->helper()) {
            EXPECT_EQ(m_path->helper()->waitExit(kvtest::kLoadedWait), 0) << m_path->helper()->log();
            EXPECT_EQ(m_path->machineState(), m_before);
        }
    }

    static std::string shots()
    {
        const char* folder = std::getenv("CORVANE_SCREENSHOTS");
        return folder != nullptr ? folder : KV_SCREENS_SHOTS;
    }

    // Through the relay: a TCP stream and UDP datagrams of the game, counted by the relay.
    void trafficGoesThroughTheRelay()
    {
        const int64_t streamBytes = m_path->relayCounters({"tunnel_bytes_"});
        const kvtest::CommandResult tcp = m_path->game({"tcp", GamePath::kServerAddress, "7000", "--size", "100000"});
        EXPECT_EQ(kvtest::resultLine(tcp).rfind("OK", 0), 0u) << tcp.output;
        EXPECT_GE(m_path->relayCounters({"tunnel_bytes_"}) - streamBytes, 2 * 100000);
        const int64_t datagrams = m_path->relayCounter("udp_datagrams_in");
        const kvtest::CommandResult udp = m_path->game({"udp", GamePath::kServerAddress, "7001", "--count", "20"});
        EXPECT_EQ(kvtest::resultLine(udp).rfind("OK", 0), 0u) << udp.output;
        EXPECT_GE(m_path->relayCounter("udp_datagrams_in") - datagrams, 20);
    }

    // The ranking: the relay's answering line first with a measured delay, the silent node last.
    void rankedRelayFirst()
    {
        ASSERT_TRUE(kvtest::eventually([&] { return m_app->count("RANKED ") > 0; })) << m_app->log();
        const std::string ranked = m_app->lineAfter("RANKED ");
        const std::string relay = std::string(GamePath::kRelayAddress) + "=";
        ASSERT_EQ(ranked.rfind(relay, 0), 0u) << ranked;
        EXPECT_GT(std::stod(ranked.substr(relay.size())), 0) << ranked; // under 1 ms on loopback
        EXPECT_NE(ranked.find(std::string(",") + kSilentNode + "=0"), std::string::npos) << ranked;
    }

    std::unique_ptr<GamePath> m_path;
    std::string m_before;
    std::unique_ptr<kvtest::AppProcess> m_app;
};

TEST_F(ScreensEndToEnd, GameChosenFromTheCatalogueAndAcceleratedOnTheRankedNode)
{
    m_app->command("serve game_nodes_default " + gameNodes(m_path->relayPingPorts().at(0)));
    m_app->command("game 3");
    rankedRelayFirst();
    ASSERT_TRUE(m_path->startOnFirstClient(kvtest::kLoadedWait)) << m_app->log();
    ASSERT_TRUE(kvtest::eventually([&] { return m_app->said("GAME on"); })) << m_app->log() << "\n"
                                                                            << m_path->helper()->log();
    EXPECT_TRUE(m_app->said("GAME getAccInfo"));
    EXPECT_TRUE(m_app->said("GAME connecting"));
    EXPECT_GE(m_path->relayCounter("auth_successes"), 1);
    EXPECT_TRUE(kvtest::eventually([&] { return m_app->saidTickFrom(1); })) << m_app->log();
    m_app->command("shot game-detail-accelerating-e2e");
    trafficGoesThroughTheRelay();
    EXPECT_EQ(m_app->count("ERROR"), 0u) << m_app->log();
    m_app->command("stop");
    ASSERT_TRUE(kvtest::eventually([&] { return m_app->said("GAME off"); })) << m_app->log();
}

TEST_F(ScreensEndToEnd, ApplicationAcceleratedOnTheFastestNodeOfItsArea)
{
    m_app->command("serve app_nodes " + appNodes(m_path->relayPingPorts().at(0)));
    m_app->command("app hk");
    rankedRelayFirst();
    ASSERT_TRUE(m_path->startOnFirstClient(kvtest::kLoadedWait)) << m_app->log();
    ASSERT_TRUE(kvtest::eventually([&] { return m_app->said("APP on"); })) << m_app->log() << "\n"
                                                                           << m_path->helper()->log();
    EXPECT_TRUE(m_app->said("APP getAccInfo"));
    EXPECT_GE(m_path->relayCounter("auth_successes"), 1);
    trafficGoesThroughTheRelay();
    EXPECT_EQ(m_app->count("ERROR"), 0u) << m_app->log();
    m_app->command("stop");
    ASSERT_TRUE(kvtest::eventually([&] { return m_app->said("APP off"); })) << m_app->log();
}

#endif

} // namespace
