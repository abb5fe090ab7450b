/*
 * Feeds JSON operation documents from fixture files to handleGameOperations and checks what comes
 * out: calls recorded on a fake processor, game ids given to a registered "dup" handler, log
 * lines, and changes to the ClientConfigure singleton. Each test goes through run(), which always
 * passes game id 42. The configuration is reached through Singleton and not through a parameter,
 * so the fixture resets it before and after each test; otherwise settings stored by one document
 * would leak into the next test.
 */
#include "client/GameOperations.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "common/ClientConfigure.h"
#include "helper/client/RecordingPeers.h"
#include "ping/ProcessingHandlerManager.h"
#include "ping/report/DelayDetectionManager.h"

namespace kvproxy {
namespace {

// Keeps only the game id of each call and drops the JSON value. The ids go into a vector owned by
// the fixture, so the test can read them without holding the handler; that vector must outlive the
// handler's registration.
class RecordingHandler : public IProcessingHandler {
public:
    explicit RecordingHandler(std::vector<uint32_t>& games) : m_games(games) {}
    void handle(const JsonValue&, uint32_t gameId) override { m_games.push_back(gameId); }

private:
    std::vector<uint32_t>& m_games;
};

class GameOperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Singleton<ClientConfigure>::resetInstance();
        Singleton<ProcessingHandlerManager>::instance()->registerHandler("dup", new RecordingHandler(m_dupGames));
    }
    void TearDown() override
    {
        // Drop the registration here, while m_dupGames still exists: the handler holds a reference
        // to it, and the fixture's members are destroyed after TearDown.
        Singleton<ProcessingHandlerManager>::instance()->clear();
        Singleton<ClientConfigure>::resetInstance();
    }

    // Handles one fixture file for game 42 and returns the log lines written meanwhile. The
    // processor may be null, which tests use to show that settings change without one.
    std::vector<std::string> run(const std::string& fixture, DataProcessDelegator* processor)
    {
        // The capture has to exist before the call and be read before it goes out of scope. It is
        // set to Debug because several tests expect debug lines.
        kvtest::LogCapture capture(FarloLog::Debug);
        handleGameOperations(kvtest::readFixture("operations/" + fixture + ".json"), 42, processor);
        return kvtest::levelledLines(capture);
    }

    kvtest::RecordingProcessor m_processor;
    std::vector<uint32_t> m_dupGames;
};

TEST_F(GameOperationsTest, DispatchFollowsTheTypeTable)
{
    struct Case {
        const char* fixture;
        std::vector<std::string> calls;
        std::vector<uint32_t> dupGames;
    };
    // Both "dup" rows expect 42, the id run() passes in. "unlisted_between" expects two
    // closeSessions calls, so an operation the table doesn't know must not end the loop over the
    // rest.
    const Case cases[] = {
        {"divert_then_dup", {"setDivertOption"}, {}},
        {"dup_negative_game", {}, {42}},
        {"dup_text_game", {}, {42}},
        {"unlisted_between", {"closeSessions", "closeSessions"}, {}},
        {"no_value", {}, {}},
        {"two_pleso", {"initCdnOptimizer", "initCdnOptimizer"}, {}},
        {"steamsale_caps_on", {"steamSaleOff"}, {}},
    };
    for (const Case& c : cases) {
        // The recorders are shared by all rows. Without clearing them, setDivertOption from the
        // first row would still be there when the second row expects no calls.
        m_processor.calls.clear();
        m_dupGames.clear();
        run(c.fixture, &m_processor);
        EXPECT_EQ(m_processor.calls, c.calls) << c.fixture;
        EXPECT_EQ(m_dupGames, c.dupGames) << c.fixture;
    }
}

TEST_F(GameOperationsTest, NotAnObjectIsLoggedOnce)
{
    EXPECT_EQ(run("root_array", &m_processor),
              (std::vector<std::string>{"error: wrong json str:[{\"operations\":[]}]"}));
}

TEST_F(GameOperationsTest, StartDetectionRulesGoToTheMainRecord)
{
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    run("start_detection_no_ports", nullptr);
    // This check must come before the second document, which fills the same field.
    EXPECT_TRUE(config->m_gameStartMatchRule.empty());
    run("start_detection", nullptr);
    EXPECT_EQ(config->m_destPorts, (std::set<uint32_t>{80, 443}));
    EXPECT_EQ(config->m_gameStartMatchRule, "s");
    EXPECT_EQ(config->m_isGameMatchRule, "g");
}

// A game with a record of its own: the rules reach the record its flow sessions read; the ports
// stay the engine's.
TEST_F(GameOperationsTest, StartDetectionRulesGoToTheRecordOfTheDocumentsGame)
{
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    // The record must exist before the document is handled. In the previous test game 42 has none,
    // and the same file writes its rules to the main record instead.
    config->addGameConfig(42);
    run("start_detection", nullptr);
    EXPECT_EQ(config->m_destPorts, (std::set<uint32_t>{80, 443}));
    EXPECT_EQ(config->getGameConfig(42).m_gameStartMatchRule, "s");
    EXPECT_EQ(config->getGameConfig(42).m_isGameMatchRule, "g");
    EXPECT_TRUE(config->m_gameStartMatchRule.empty()) << "the main game's rules are not another game's";
}

TEST_F(GameOperationsTest, CdnOptimizerSettingsTakeTheLastWellFormedMapFile)
{
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    // Start from true, so that the false below proves the document cleared the flag.
    config->cdnOptimizerCfg()->m_verified = true;
    const auto lines = run("two_pleso", nullptr); // no processor yet: settings still change
    EXPECT_EQ(config->cdnOptimizerCfg()->m_cdnProxyName, "second");
    EXPECT_FALSE(config->cdnOptimizerCfg()->m_verified);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "info: Cdn Optimizer Diverter CfgMgr verified 0"), 4);

    // Runs on the state left by the previous document: "second" surviving shows that the malformed
    // entry changed nothing.
    run("pleso_bad_size", nullptr);
    EXPECT_EQ(config->cdnOptimizerCfg()->m_cdnProxyName, "second");
}

TEST_F(GameOperationsTest, SpecificProxySwitch)
{
    SpecificProxyCfgMgr& proxy = *Singleton<ClientConfigure>::instance()->specificProxyCfg();
    // Preset a name so that a document without one can be seen to leave it alone. The three runs
    // below build on each other: the switch turned on by the first is what the second must
    // preserve and the third turns off.
    proxy.m_cdnProxyName = "kept";
    auto lines = run("steamsale_on_no_name", &m_processor);
    EXPECT_TRUE(proxy.m_switch);
    EXPECT_EQ(proxy.m_cdnProxyName, "kept");
    EXPECT_EQ(lines, (std::vector<std::string>{"debug: steamsaleoff notify",
                                               "debug: Specific Proxy Diverter notified to be on"}));

    // A switch that is no string keeps the switch; the map file still applies.
    run("steamsale_switch_bool", &m_processor);
    EXPECT_TRUE(proxy.m_switch);
    EXPECT_EQ(proxy.m_cdnProxyName, "sp");

    lines = run("steamsale_caps_on", &m_processor);
    EXPECT_FALSE(proxy.m_switch);
    EXPECT_EQ(lines, (std::vector<std::string>{"debug: steamsaleoff notify",
                                               "info: Specific Proxy Diverter notified to be off"}));
}

TEST_F(GameOperationsTest, DelayDetectionTakesTheDocumentOnlyWhenEnabled)
{
    // Read the raw file too, because the expected log line carries the whole document text and not
    // a parsed form of it.
    const std::string text = kvtest::readFixture("operations/delay_detection.json");
    EXPECT_EQ(run("delay_detection", &m_processor),
              (std::vector<std::string>{"debug: socks5Client setConfigProcessing:" + text}));
    EXPECT_EQ(Singleton<DelayDetectionManager>::instance()->gameCustomConfig(), nullptr);
}

} // namespace
} // namespace kvproxy
