#include "client/ProcessDivertController.h"

#include <thread>

#include <gtest/gtest.h>

#include "client/EngineParts.h"
#include "client/Intermediary.h"
#include "common/ClientConfigure.h"
#include "helper/client/EnginePeers.h"
#include "helper/client/RecordingPeers.h"
#include "session/ControlSessionManager.h"
#include "session/ControlSettings.h"
#include "session/HaProxyControlSession.h"

namespace kvproxy {
namespace {

using kvtest::RecordedEvent;

// What one session was started with. The defaulted comparison lets EXPECT_EQ match whole lists,
// and a field added here joins the check by itself.
struct SessionStart {
    std::string name;
    std::string address;
    std::vector<uint16_t> ports;
    uint32_t mode;

    bool operator==(const SessionStart&) const = default;
};

class ProcessDivertControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Singleton<ClientConfigure>::resetInstance();
        Singleton<ClientConfigure>::instance()->m_controlPorts = {2080, 7025};
        // The HA sessions are real relay sessions: with no control port to probe they stay put.
        ControlSettings settings;
        settings.controlPorts.clear();
        installControlSettings(settings);
        // The last argument is the controller's way out: it stores each type and payload in
        // m_sent, where tests can compare them, instead of sending.
        m_controller = std::make_shared<ProcessDivertController>(
            m_delegator, m_parts, m_io,
            [this](uint32_t type, const std::string& payload) { m_sent.emplace_back(type, payload); });
        m_controller->setProcessor(m_processor);
        m_controller->setHub(m_hub);
        m_controller->setLocalControl(m_local);
    }
    void TearDown() override
    {
        Singleton<ClientConfigure>::resetInstance();
        // The emptied port list is process-wide as well; left installed, it would follow into
        // later tests.
        installControlSettings(ControlSettings());
    }

    static std::string fixture(const std::string& name) { return kvtest::readFixture("process/" + name + ".json"); }

    // The started sessions of a game, by name ("local" is the shared direct outbound).
    std::vector<SessionStart> sessionsOf(uint32_t gameId) const
    {
        std::vector<SessionStart> starts;
        auto manager = m_controller->manager(gameId);
        // The rows for refused adds use game 0 and end here, with the empty list they expect.
        if (!manager) {
            return starts;
        }
        // Sessions are looked up by these names, so the result has this order and not the order of
        // starting. A fixture that brings in a new session name needs it added here.
        for (const char* name : {"tunnel", "cn2", "cn2_download", "eu", "us", "hap_eu", "local"}) {
            auto control = manager->find(name);
            // m_local is a plain ControlSession and matches neither cast, so it adds no entry to
            // the list and is checked on its own after the loop.
            if (auto recorded = std::dynamic_pointer_cast<kvtest::RecordingControl>(control)) {
                starts.push_back(SessionStart{name, recorded->startedAddress, recorded->startedPorts, recorded->mode});
            } else if (auto hap = std::dynamic_pointer_cast<kvtest::StandInHaProxy>(control)) {
                starts.push_back(SessionStart{name, hap->startedAddress, hap->startedPorts, hap->mode()});
            }
        }
        // Compares pointers: the game must hold the very session given to setLocalControl, not a
        // second one like it.
        EXPECT_EQ(manager->find("local"), m_local);
        return starts;
    }

    // Has to stay above m_local: members are initialized in declaration order, and the initializer
    // of m_local uses this one.
    std::shared_ptr<boost::asio::io_context> m_io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<Intermediary> m_hub = std::make_shared<Intermediary>();
    std::shared_ptr<ControlSession> m_local = std::make_shared<ControlSession>(nullptr, m_io, 0, 0);
    std::shared_ptr<kvtest::RecordingProcessor> m_processor = std::make_shared<kvtest::RecordingProcessor>();
    kvtest::RecordingDelegator m_delegator;
    kvtest::StandInParts m_parts;
    std::vector<std::pair<uint32_t, std::string>> m_sent;
    // Declared last so that it is destroyed first, while the delegator it reports to and the list
    // its callback writes to still exist.
    std::shared_ptr<ProcessDivertController> m_controller;
};

struct AddCase {
    const char* fixture;
    uint32_t gameId; // the game that ends up held, 0 for none
    std::vector<SessionStart> sessions;
    std::vector<RecordedEvent> events;
    // Each entry is matched as a prefix, so a row may leave off the end of a long line, but the
    // number of error lines must be exact.
    std::vector<std::string> errors;
    // Stays empty when the add is refused before the rules are handed over. A lone addGameDivert
    // also shows that no removal followed.
    std::vector<std::string> processorCalls;
};

// The third value is the game id; add_gameid9 expects the same event with 9.
const RecordedEvent kConnecting7{0, "CONNECTING", 7};
const RecordedEvent kFailed7{201010, "CONFIG_VPN_FAILED", 7};
// A process-divert game's relay session reports control mode 6.
const SessionStart kTunnel7{"tunnel", "10.1.1.1", {2080, 7025}, 6};
const char* const kServerEmpty = "server ip is empty, do not start new tunnel, gameid:7.";

// Refusals come in two kinds. Without a usable, matching game id only an error is logged and no
// event is sent. With a good id but no server address, the failure is also reported as
// CONFIG_VPN_FAILED for that game.
const AddCase kAddCases[] = {
    {"add_game7", 7, {kTunnel7}, {kConnecting7}, {}, {"addGameDivert"}},
    {"add_gameid9", 9, {{"tunnel", "10.1.1.1", {2080, 7025}, 6}}, {{0, "CONNECTING", 9}}, {}, {"addGameDivert"}},
    {"add_no_root_id", 0, {}, {}, {"never happen,add process diver event, but no game id "}, {}},
    // A present "game_id" counts even when it is 0.
    {"add_game_id0_gameid9", 0, {}, {}, {"never happen,add process diver event, but no game id "}, {}},
    {"add_root_id_string", 0, {}, {}, {"never happen,add process diver event, but no game id "}, {}},
    // The delete finds games by "divert"."game_id": an add under another id is refused.
    {"add_id_mismatch", 0, {}, {}, {"process divert game id 7 does not match divert game id 8"}, {}},
    {"add_server_number_then_string", 7, {kTunnel7}, {kConnecting7}, {}, {"addGameDivert"}},
    // Refused before anything is installed, so nothing is added and removed again.
    {"add_server_empty_string", 0, {}, {kFailed7}, {kServerEmpty}, {}},
    {"add_server_number_only", 0, {}, {kFailed7}, {kServerEmpty}, {}},
    {"add_cn2", 7, {kTunnel7, {"cn2", "10.2.2.2", {2080}, 13}}, {kConnecting7}, {}, {"addGameDivert"}},
    {"add_cn2_both",
     7,
     {kTunnel7, {"cn2", "10.2.2.2", {2080}, 13}, {"cn2_download", "10.3.3.3", {2080}, 14}},
     {kConnecting7},
     {},
     {"addGameDivert"}},
    {"add_areas_hap",
     7,
     {kTunnel7, {"eu", "10.4.4.4", {2080, 7025}, 0}, {"hap_eu", "10.6.6.6", {443}, 15}},
     {kConnecting7},
     {},
     {"addGameDivert"}},
};

// TestWithParam would bring in a second testing::Test base beside the one from the fixture, so
// only the parameter interface is added.
class ProcessDivertAddTest : public ProcessDivertControllerTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(ProcessDivertAddTest, AppliesOrRefusesTheDocument)
{
    const AddCase& c = GetParam();
    const std::string text = fixture(c.fixture);
    kvtest::LogCapture capture(FarloLog::Debug);
    m_controller->applyAdd(text);

    EXPECT_EQ(sessionsOf(c.gameId), c.sessions);
    EXPECT_EQ(m_delegator.events, c.events);
    std::vector<std::string> errors = kvtest::linesAt(capture, "error");
    // The loop indexes both lists with one counter, so unequal sizes must end the test here. The
    // captured text is printed to show which line is extra or missing.
    ASSERT_EQ(errors.size(), c.errors.size()) << capture.text();
    for (size_t i = 0; i < errors.size(); ++i) {
        // With start position 0, rfind can match only at the beginning, so a result of 0 means
        // that the line starts with the expected text.
        EXPECT_EQ(errors[i].rfind(c.errors[i], 0), 0u) << errors[i];
    }
    EXPECT_EQ(m_processor->calls, c.processorCalls);
    const auto& records = Singleton<ClientConfigure>::instance()->gameConfigs();
    if (c.gameId == 0) {
        EXPECT_TRUE(records.empty()) << "a refused document must leave no record";
    } else {
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].m_gameId, c.gameId);
        EXPECT_EQ(m_hub->controlSessionManager(c.gameId), nullptr) << "the hub gets the game once it connects";
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ProcessDivertAddTest, ::testing::ValuesIn(kAddCases),
                         [](const auto& info) { return std::string(info.param.fixture); });

TEST_F(ProcessDivertControllerTest, AreaAndHaRecordsKeepOnlyWellFormedEntries)
{
    m_controller->applyAdd(fixture("add_areas_hap"));
    const ClientConfig& record = Singleton<ClientConfigure>::instance()->getGameConfig(7);
    EXPECT_EQ(record.m_areaServerAddress, (std::vector<AreaServerAddress>{{"10.4.4.4", "eu", 7000}}));
    ASSERT_EQ(record.m_haProxy.size(), 1u);
    EXPECT_EQ(record.m_haProxy[0], (HaProxyConfig{{"10.6.6.6", "10.7.7.7"}, {443}, "hap_eu"}));
    auto hap = std::dynamic_pointer_cast<HaProxyControlSession>(m_controller->manager(7)->find("hap_eu"));
    ASSERT_TRUE(hap);
    EXPECT_EQ(hap->addresses(), record.m_haProxy[0].m_hapAddress);
}

// A missing processor must end like one that refuses the rules: the same error line, the failed
// event, no manager and no record.
TEST_F(ProcessDivertControllerTest, RefusedBeforeTheProcessorExists)
{
    m_controller->setProcessor(nullptr);
    kvtest::LogCapture capture(FarloLog::Debug);
    m_controller->applyAdd(fixture("add_game7"));
    EXPECT_EQ(m_controller->manager(7), nullptr);
    EXPECT_EQ(m_delegator.events, (std::vector<RecordedEvent>{kFailed7}));
    EXPECT_EQ(kvtest::linesAt(capture, "error"), (std::vector<std::string>{"add divert filter failed gameId:7"}));
    EXPECT_TRUE(Singleton<ClientConfigure>::instance()->gameConfigs().empty());
}

// Here the processor is asked and says no. The failed event must stand alone, so CONNECTING may
// not be reported before the rules are accepted.
TEST_F(ProcessDivertControllerTest, ProcessorRefusingTheRulesStartsNoSession)
{
    m_processor->addResult = false;
    kvtest::LogCapture capture(FarloLog::Debug);
    m_controller->applyAdd(fixture("add_game7"));
    EXPECT_EQ(m_controller->manager(7), nullptr);
    EXPECT_EQ(m_delegator.events, (std::vector<RecordedEvent>{kFailed7}));
    EXPECT_EQ(kvtest::linesAt(capture, "error"), (std::vector<std::string>{"add divert filter failed gameId:7"}));
}

TEST_F(ProcessDivertControllerTest, ReAddReplacesTheGameAndKeepsTheNewRules)
{
    m_controller->applyAdd(fixture("add_game7"));
    // Holding the old manager and its tunnel keeps them alive after the controller lets go of
    // them, so their final state can be checked.
    auto first = m_controller->manager(7);
    auto firstTunnel = std::dynamic_pointer_cast<kvtest::RecordingControl>(first->find("tunnel"));
    m_hub->addControlSessionManager(first, 7); // the game had connected

    kvtest::LogCapture capture(FarloLog::Debug);
    m_controller->applyAdd(fixture("add_cn2"));

    EXPECT_EQ(firstTunnel->stops, 1);
    // Replacing the manager is not enough: it has to be emptied too, since another holder, like
    // this test, can keep it alive.
    EXPECT_EQ(first->size(), 0u);
    EXPECT_NE(m_controller->manager(7), first);
    // Null is right for both games: the old entry has been taken out, and the new game has not
    // connected yet.
    EXPECT_EQ(m_hub->controlSessionManager(7), nullptr);
    // The old rules go before the new ones arrive: the processor is left holding the new rules.
    EXPECT_EQ(m_processor->calls, (std::vector<std::string>{"addGameDivert", "removeGameDivert", "addGameDivert"}));
    EXPECT_EQ(m_delegator.events, (std::vector<RecordedEvent>{kConnecting7, kConnecting7}));
    EXPECT_TRUE(capture.contains("game is is exist, del process, game id:7"));
    EXPECT_EQ(sessionsOf(7), (std::vector<SessionStart>{kTunnel7, {"cn2", "10.2.2.2", {2080}, 13}}));
}

TEST_F(ProcessDivertControllerTest, DeleteStopsTheGameFoundByItsDivertId)
{
    m_controller->applyAdd(fixture("add_gameid9"));
    auto manager = m_controller->manager(9);
    auto tunnel = std::dynamic_pointer_cast<kvtest::RecordingControl>(manager->find("tunnel"));
    m_hub->addControlSessionManager(manager, 9);

    kvtest::LogCapture capture(FarloLog::Debug);
    m_controller->handleDelete(fixture("del_game8")); // never added: nothing, not a line
    EXPECT_TRUE(kvtest::levelledLines(capture).empty());
    EXPECT_NE(m_controller->manager(9), nullptr);

    m_controller->handleDelete(fixture("del_game9"));
    EXPECT_EQ(m_controller->manager(9), nullptr);
    EXPECT_EQ(tunnel->stops, 1);
    EXPECT_EQ(m_hub->controlSessionManager(9), nullptr);
    // Two deletes were handled but only one removal shows: the request for the unknown game 8
    // never reached the processor.
    EXPECT_EQ(m_processor->calls, (std::vector<std::string>{"addGameDivert", "removeGameDivert"}));
    EXPECT_EQ(kvtest::linesAt(capture, "debug"), (std::vector<std::string>{"del process, game id:9"}));
}

TEST_F(ProcessDivertControllerTest, AddFromAnotherThreadIsAppliedOnTheEngineThread)
{
    std::thread caller([&] { m_controller->addProcessDivert(fixture("add_game7")); });
    // Has to be read before join, after which the thread object no longer stands for a thread and
    // returns an empty id.
    const std::thread::id callerId = caller.get_id();
    caller.join();
    EXPECT_TRUE(m_processor->calls.empty()) << "nothing may touch engine state on the caller's thread";
    EXPECT_EQ(m_controller->manager(7), nullptr);

    // run returns the number of handlers it executed, so this also shows that the add posted
    // exactly one.
    EXPECT_EQ(m_io->run(), 1u);
    EXPECT_NE(m_controller->manager(7), nullptr);
    // The thread that calls run acts as the engine thread, which is this test's own thread.
    EXPECT_EQ(m_processor->addThread, std::this_thread::get_id());
    EXPECT_NE(m_processor->addThread, callerId);
}

TEST_F(ProcessDivertControllerTest, RequestsFailingTheirCheckPostAndSendNothing)
{
    kvtest::LogCapture capture(FarloLog::Debug);
    m_controller->addProcessDivert(fixture("no_cn2"));
    m_controller->delProcessDivert(fixture("no_cn2"));
    // poll runs whatever is ready without waiting, so 0 proves that neither request posted
    // anything.
    EXPECT_EQ(m_io->poll(), 0u);
    EXPECT_TRUE(m_sent.empty());
    EXPECT_EQ(kvtest::linesAt(capture, "error"),
              (std::vector<std::string>{
                  "process add divert config don't have cn2 ip", "eval add process divert config failed",
                  "process divert config don't have cn2 ip", "eval del process divert config failed"}));

    const std::string del = fixture("del_game7");
    m_controller->delProcessDivert(del);
    // A delete that passes its check is sent on with the document unchanged, as type 18, and is in
    // m_sent as soon as the call returns.
    EXPECT_EQ(m_sent, (std::vector<std::pair<uint32_t, std::string>>{{18u, del}}));
}

TEST_F(ProcessDivertControllerTest, PostedAddOutlivingItsControllerIsDropped)
{
    m_controller->addProcessDivert(fixture("add_game7"));
    // Gives up the test's reference while the add is still queued. The posted handler must not
    // keep the controller alive, or the add would be applied after all.
    m_controller.reset();
    kvtest::LogCapture capture(FarloLog::Debug);
    // The handler still runs and is counted; it finds the controller gone, logs that and leaves
    // the processor alone.
    EXPECT_EQ(m_io->run(), 1u);
    EXPECT_TRUE(m_processor->calls.empty());
    EXPECT_TRUE(capture.contains("add dropped"));
}

} // namespace
} // namespace kvproxy
