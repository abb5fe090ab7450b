// The status manager driven with engine events: what the app finds in the message channel, in
// order, and what the manager asks of the engine.
#include "shell/KVManager.h"

#include <gtest/gtest.h>

#include <functional>

#include "shell/KVVPNAdapter.h"

namespace kvshell {
namespace {

// Keeps every write in order (the folder itself keeps only the latest per identifier).
class RecordingChannel : public MessageChannel {
public:
    void write(const std::string& identifier, const std::string& json) override
    {
        writes.push_back(shortName(identifier) + " " + json);
        latest[identifier] = json;
    }
    std::optional<std::string> read(const std::string& identifier) override
    {
        auto it = latest.find(identifier);
        return it == latest.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void clear() override
    {
        // A clear goes into the same list as the writes, so a test can tell whether it came before
        // or after a status. The list itself is not emptied, which is why tests that look at a
        // later stretch remember its size first.
        writes.push_back("clear");
        latest.clear();
    }
    static std::string shortName(const std::string& identifier)
    {
        return identifier == kStatusMessage ? "status" : identifier == kLogMessage ? "log" : "ping";
    }
    std::vector<std::string> writes;
    std::map<std::string, std::string> latest;
};

class RecordingEngine : public EngineControl {
public:
    void connectWithConfig(const std::string& text) override
    {
        calls.push_back("connect " + text);
        running = true;
    }
    void disconnect() override
    {
        calls.push_back("disconnect");
        running = false;
        if (onDisconnect) {
            onDisconnect();
        }
    }
    void deInitial() override { calls.push_back("deInitial"); }
    bool startCn2WithConfig(const std::string& text) override
    {
        calls.push_back("startCn2");
        // Kept apart from the call list, which notes just the name startCn2. It is stored before
        // the answer is given, so a refused configuration can be read too.
        divert = text;
        return divertAccepted;
    }
    void pause() override {}
    void resumeWithLocalIp(const std::string&) override {}
    bool engineRunning() const override { return running; }
    void waitForEngine() override { calls.push_back("wait"); }

    // What the engine does before the stop request returns.
    std::function<void()> onDisconnect;
    std::vector<std::string> calls;
    std::string divert;
    bool divertAccepted = true;
    bool running = false;
};

class KVManagerTest : public ::testing::Test {
protected:
    void event(const std::string& name, int64_t code = 0, const std::string& message = "")
    {
        m_manager.clientEvent(eventStateOf(name), name, code, message);
    }
    // The delayed log messages come 0.5 s later on the main queue.
    void runMainQueue()
    {
        // run_for leaves the context stopped once it runs out of work, and a stopped context runs
        // nothing until restart(). ConnectedWithoutOrWithARefusedDivert drains this queue twice
        // and depends on it.
        m_main.restart();
        m_main.run_for(std::chrono::milliseconds(700));
    }

    boost::asio::io_context m_main;
    RecordingChannel m_channel;
    RecordingEngine m_engine;
    std::vector<std::string> m_dns = {"192.168.1.1", "192.168.1.1", "9.9.9.9"};
    // Must stay the last member: it is built from the members above and keeps using them, and
    // members are destroyed in reverse order, so it goes first. The DNS lambda reads m_dns when it
    // is called, so a test can change the servers after construction.
    KVManager m_manager{m_channel, m_engine, m_main,
                        LocalNetworkQueries{[] { return std::string("192.168.1.20"); }, [this] { return m_dns; }}};
};

TEST_F(KVManagerTest, StartConnectStopInTheOrderTheAppSeesIt)
{
    m_manager.connectWithConfig(R"({"client":{}})", std::string(R"({"acclink":{},"local":{"app":"value"}})"));
    event("CONNECTING");
    event("AUTHING");
    event("CONNECTED");
    m_manager.clientLogMessage("engine line");
    m_manager.clientLogMessage("");
    // Runs the delayed divert message now: the expected list has it before status 4, so draining
    // the queue after the stop would put it in the wrong place.
    runMainQueue();
    m_manager.disconnect();
    event("ACC_STOP_INFO", 0, "{}");
    event("IDLE");
    // The status is 3 while the start is under way, 1 once connected, 4 after the stop request and
    // 2 when idle. The first status has no eventName because it comes from the start itself,
    // before any event; the first 4 likewise comes from disconnect().
    EXPECT_EQ(m_channel.writes, (std::vector<std::string>{
                                    "clear",
                                    R"(status {"status":3})",
                                    R"(status {"status":3,"eventName":"CONNECTING"})",
                                    R"(status {"status":3,"eventName":"AUTHING"})",
                                    R"(status {"status":1,"eventName":"CONNECTED"})",
                                    R"(log "engine line")",
                                    R"(log "开启分流成功")",
                                    R"(status {"status":4})",
                                    R"(status {"status":4,"eventName":"ACC_STOP_INFO","message":"{}"})",
                                    R"(status {"status":2,"eventName":"IDLE"})",
                                }));
    // deInitial appears once, after the disconnect, for a stop that was requested and ended in
    // IDLE; the failure test below expects none.
    EXPECT_EQ(m_engine.calls,
              (std::vector<std::string>{"wait", R"(connect {"client":{}})", "startCn2", "disconnect", "deInitial"}));
    // The divert configuration goes with the machine's own "local" section, replacing the app's.
    EXPECT_EQ(m_engine.divert, R"({"acclink":{},"local":{"server":{"localaddress":"192.168.1.20","mark":0,)"
                               R"("localdnsservers":["192.168.1.1","192.168.1.1","9.9.9.9"],)"
                               R"("localdnsserver":"192.168.1.1"}}})");
    EXPECT_EQ(m_manager.accStatus(), 2);
}

// The engine stops on its own thread and may report its stop before the stop request has even
// returned: the app still reads "disconnected on request" before the engine's idle, and the
// status ends idle.
TEST_F(KVManagerTest, AnEngineThatStopsAtOnceStillEndsIdle)
{
    m_manager.connectWithConfig("{}", std::nullopt);
    event("CONNECTED");
    // The callback runs inside the engine's disconnect(), so both events reach the manager before
    // its own disconnect() has returned. Status 4 therefore has to be posted before the engine is
    // asked to stop; posted afterwards, it would overwrite the idle 2 and the app would stay at 4.
    m_engine.onDisconnect = [this] {
        event("ACC_STOP_INFO", 0, "{}");
        event("IDLE");
    };
    const size_t before = m_channel.writes.size();
    m_manager.disconnect();
    const std::vector<std::string> posted(m_channel.writes.begin() + static_cast<long>(before), m_channel.writes.end());
    EXPECT_EQ(posted, (std::vector<std::string>{R"(status {"status":4})",
                                                R"(status {"status":4,"eventName":"ACC_STOP_INFO","message":"{}"})",
                                                R"(status {"status":2,"eventName":"IDLE"})"}));
    EXPECT_EQ(m_manager.accStatus(), 2);
}

TEST_F(KVManagerTest, ConnectedWithoutOrWithARefusedDivert)
{
    m_manager.connectWithConfig("{}", std::nullopt);
    event("CONNECTED");
    runMainQueue();
    EXPECT_EQ(m_channel.latest[kLogMessage], R"("没有分流配置文件")");
    m_engine.divertAccepted = false;
    m_dns.clear();
    // An empty object still counts as a configuration, so the engine is asked and the log speaks
    // of a failed start rather than a missing file.
    m_manager.connectWithConfig("{}", std::string("{}"));
    event("CONNECTED");
    runMainQueue();
    EXPECT_EQ(m_channel.latest[kLogMessage], R"("开启分流失败")");
    EXPECT_EQ(m_manager.accStatus(), 1) << "a refused divert leaves the status connected";
    EXPECT_NE(m_manager.getCn2ConfigDict()->find(R"("localdnsservers":["0.0.0.0"],"localdnsserver":"0.0.0.0")"),
              std::string::npos);
}

// The engine's tun set-up writes the tunnel's DNS server into the resolver file before
// "CONNECTED" comes: the "local" section keeps the servers the machine had before the start.
TEST_F(KVManagerTest, LocalDnsServersAreTheMachinesOwnFromBeforeTheStart)
{
    m_manager.connectWithConfig("{}", std::string("{}"));
    event("CONNECTING");
    m_dns = {"10.10.10.1"}; // the tun set-up's resolver file
    event("CONNECTED");
    EXPECT_NE(m_engine.divert.find(R"("localdnsservers":["192.168.1.1","192.168.1.1","9.9.9.9"],)"
                                   R"("localdnsserver":"192.168.1.1")"),
              std::string::npos)
        << m_engine.divert;
}

TEST_F(KVManagerTest, FailureStopsTheEngineWithoutDeInitialising)
{
    m_manager.connectWithConfig("{}", std::nullopt);
    event("DISCONNECTED", 302005);
    EXPECT_EQ(m_channel.latest[kStatusMessage], R"({"status":2,"eventName":"DISCONNECTED","code":302005})");
    // The test does not call disconnect() here, so this last call is the manager's own reaction to
    // the failure event.
    EXPECT_EQ(m_engine.calls.back(), "disconnect");
    event("CONFIG_VPN_FAILED", 201010);
    EXPECT_EQ(std::count(m_engine.calls.begin(), m_engine.calls.end(), "deInitial"), 0);
}

// Reports that keep their name (the speed report every two seconds) reach the app whenever what
// they say changes; a repeat of the very same event is posted once.
TEST_F(KVManagerTest, RepeatedNamesWithNewContentArePosted)
{
    m_manager.connectWithConfig("{}", std::nullopt);
    event("CONNECTED");
    const size_t before = m_channel.writes.size();
    // Five events give three posts: "one" is new, the first "two" differs in its message, the
    // second is identical and dropped, and CONNECTING posts once and moves the status from 1 to 3.
    // SESSION_SPEED has no state of its own (22 in the table below), so the status stays 1.
    event("SESSION_SPEED", 0, "one");
    event("SESSION_SPEED", 0, "two");
    event("SESSION_SPEED", 0, "two");
    event("CONNECTING");
    event("CONNECTING");
    const std::vector<std::string> posted(m_channel.writes.begin() + static_cast<long>(before), m_channel.writes.end());
    EXPECT_EQ(posted, (std::vector<std::string>{R"(status {"status":1,"eventName":"SESSION_SPEED","message":"one"})",
                                                R"(status {"status":1,"eventName":"SESSION_SPEED","message":"two"})",
                                                R"(status {"status":3,"eventName":"CONNECTING"})"}));
}

TEST_F(KVManagerTest, OnlyCurrentDelayReportsAreStored)
{
    m_manager.clientPingData(R"({"eventName":"DELAY_DETECTION_RES","x":1})");
    m_manager.clientPingData("not json");
    EXPECT_FALSE(m_channel.latest.count(kPingMessage));
    // The spaces in the input are gone from the stored text: the report is parsed and written out
    // again, with its fields in the same order.
    m_manager.clientPingData(R"({ "eventName" : "DELAY_DETECTION_CURRENT", "delay" : [1, 2] })");
    EXPECT_EQ(m_channel.latest[kPingMessage], R"({"eventName":"DELAY_DETECTION_CURRENT","delay":[1,2]})");
    EXPECT_EQ(m_manager.getMessageObj(kPingMessage), m_channel.latest[kPingMessage]);
    EXPECT_FALSE(m_manager.getMessageObj("nothing stored"));
}

TEST_F(KVManagerTest, StartWhileAnEngineRunsStopsItFirst)
{
    m_manager.connectWithConfig("{\"a\":1}", std::nullopt);
    // The first engine is still marked running, so the second start asks for a stop and then waits
    // again before connecting. The wait between disconnect and connect keeps the two runs from
    // overlapping.
    m_manager.connectWithConfig("{\"b\":2}", std::nullopt);
    EXPECT_EQ(m_engine.calls,
              (std::vector<std::string>{"wait", R"(connect {"a":1})", "disconnect", "wait", R"(connect {"b":2})"}));
}

struct StateCase {
    const char* name;
    int state;
};

class EventStates : public ::testing::TestWithParam<StateCase> {};

TEST_P(EventStates, NamesMatchExactly)
{
    EXPECT_EQ(eventStateOf(GetParam().name), GetParam().state);
}

// Known names take 0 to 21 and the rest fall to 22, so letter case and a trailing space matter:
// "connected" and "IDLE " both give 22. Two spellings share 9. NETWOR_CORRUPT and
// UNRECONGNISE_STATE must stay spelt as they are, since matching is exact.
INSTANTIATE_TEST_SUITE_P(
    Table, EventStates,
    ::testing::Values(StateCase{"IDLE", 0}, StateCase{"CONNECTING", 1}, StateCase{"AUTHING", 2},
                      StateCase{"CONFIG_VPN", 3}, StateCase{"CONNECTED", 4}, StateCase{"PAUSE", 5},
                      StateCase{"RESUME", 6}, StateCase{"LOGOUT", 7}, StateCase{"NETWOR_CORRUPT", 8},
                      StateCase{"FORCE_OFFLINE", 9}, StateCase{"FORCE OFFLINE", 9}, StateCase{"STOPPED", 10},
                      StateCase{"CONNECT_FAILED", 11}, StateCase{"AUTH_FAILED", 12}, StateCase{"CONFIG_VPN_FAILED", 13},
                      StateCase{"CONNECTING_TIMEOUT", 14}, StateCase{"AUTHING_TIMEOUT", 15},
                      StateCase{"CONFIG_VPN_TIMEOUT", 16}, StateCase{"CONNECTED_TIMEOUT", 17},
                      StateCase{"LOGOUT_TIMEOUT", 18}, StateCase{"UNRECONGNISE_STATE", 19},
                      StateCase{"DISCONNECTED", 20}, StateCase{"KVPROXY_FAILED", 21}, StateCase{"connected", 22},
                      StateCase{"SESSION_SPEED", 22}, StateCase{"REPORT_MAC_SHARE_START", 22}, StateCase{"IDLE ", 22}));

} // namespace
} // namespace kvshell
