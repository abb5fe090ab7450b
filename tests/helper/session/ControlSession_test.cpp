// The relay control session against the test relay on loopback: port probes, login over TCP and
// TLS with each authentication type, going online, heartbeats, the keep-alive watchdog and the
// token reconnect, forced offline, refused logins, the out-of-service reply, split and merged
// packets, a relay restarted mid-session, the events the engine client receives, blank TLS names
// from the start document, and stop.
#include <gtest/gtest.h>

#include "client/InputManager.h"
#include "client/StartConfigSteps.h"
#include "helper/session/RecordingSession.h"
#include "helper/session/SessionPeers.h"
#include "session/ControlChannelWriter.h"
#include "session/ControlSessionManager.h"
#include "session/TlsClientSettings.h"
#include "support/LogCapture.h"

namespace kvtest {
namespace {

using kvproxy::ControlSession;

class ControlSessionTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (session) {
            stopAndExpectFreed(session, *io);
        }
        kvproxy::installControlSettings(kvproxy::ControlSettings());
    }

    // Starts a relay and a session (mode 0, game 2) against it; `answering` false: no control port
    // answers the probe.
    void startSession(TestRelayOptions options, bool answering = true, uint32_t authMethod = 3)
    {
        configureClient(authMethod);
        relay = std::make_unique<TestRelay>(std::move(options));
        kvproxy::installControlSettings(relaySettings(*relay, tunnels, answering));
        session = std::make_shared<ControlSession>(&recorder, io, 2, 0);
        session->start("127.0.0.1", {});
    }

    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = kLoadedWait)
    {
        return runUntil(*io, done, bound);
    }
    bool waitOnline()
    {
        return waitFor([&] { return session->state() == ControlSession::kOnline || session->state() == 0; }) &&
               session->state() == ControlSession::kOnline;
    }

    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    ReportRecorder recorder;
    std::shared_ptr<RecordingTunnels> tunnels = std::make_shared<RecordingTunnels>();
    std::unique_ptr<TestRelay> relay;
    std::shared_ptr<ControlSession> session;
};

struct LoginCase {
    const char* name;
    uint32_t method;
    bool tlsOnly; // no control port answers: the session falls back to TLS
    bool forceTls;
    std::vector<std::string> switches;
    uint32_t ticksPerSecond = 32; // slow relays (split writes) get a longer tick
};

class ControlSessionLogin : public ControlSessionTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(ControlSessionLogin, GoesOnlineAndTellsTheEngineClientOnce)
{
    const LoginCase& c = GetParam();
    LogCapture capture;
    configureClient(c.method);
    relay = std::make_unique<TestRelay>(relayOptions(c.switches));
    kvproxy::ControlSettings settings = relaySettings(*relay, tunnels, !c.tlsOnly);
    settings.ticksPerSecond = c.ticksPerSecond;
    kvproxy::installControlSettings(settings);
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_forceUseTls = c.forceTls;
    session = std::make_shared<ControlSession>(&recorder, io, 2, 0);
    session->start("127.0.0.1", {});
    ASSERT_TRUE(waitOnline()) << "state " << session->state() << ", relay: " << relay->command("counters") << "\n"
                              << capture.text();
    EXPECT_EQ(recorder.connectedCount(), 1u);
    EXPECT_EQ(recorder.reports.front().code, 0u); // mode 0
    if (c.tlsOnly || c.forceTls) {
        EXPECT_EQ(session->serverPort(), relay->tlsPort);
    } else {
        EXPECT_NE(std::find(relay->controlPorts.begin(), relay->controlPorts.end(), session->serverPort()),
                  relay->controlPorts.end());
    }
    // The game's connect information reports the relay port the session logged in on.
    kvproxy::InputManager input(2);
    input.initial(io, 2);
    EXPECT_EQ(input.getConnectInfo().connectedPort, std::to_string(session->serverPort()));
    // The relay's data ports answered the probe: none was dropped, no TLS report.
    EXPECT_EQ(session->dataPorts().tcp(), relay->tcpDataPorts);
    EXPECT_EQ(session->dataPorts().udp(), relay->udpDataPorts);
    EXPECT_EQ(recorder.count("REPORT_USE_TLS"), 0u);
    // The login carried the credentials and the heartbeats go on while the relay answers.
    EXPECT_EQ(relay->counter("auth_successes"), 1);
    const int64_t before = relay->counter("heartbeats");
    ASSERT_TRUE(waitFor([&] { return relay->counter("heartbeats") >= before + 3; }));
    EXPECT_EQ(session->state(), ControlSession::kOnline);
    EXPECT_EQ(recorder.count("CONNECTED_TIMEOUT"), 0u);
    // The third success form carries a tunnel token: it is kept for the later path logins.
    const bool tokenForm = std::find(c.switches.begin(), c.switches.end(), "success_form=3") != c.switches.end();
    EXPECT_EQ(kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_authData.empty(), !tokenForm);
    // The MTU probe runs over a UDP data port (none while TLS is forced).
    if (c.forceTls) {
        EXPECT_TRUE(tunnels->mtuPorts.empty());
    } else {
        ASSERT_EQ(tunnels->mtuPorts.size(), 1u);
        EXPECT_NE(std::find(relay->udpDataPorts.begin(), relay->udpDataPorts.end(), tunnels->mtuPorts[0]),
                  relay->udpDataPorts.end());
    }
    // Stopping sends the login's terminate request before the channel closes.
    session->stop();
    ASSERT_TRUE(waitFor([&] { return relay->counter("terminates") == 1; }));
    EXPECT_EQ(session->state(), ControlSession::kStopped);
}

INSTANTIATE_TEST_SUITE_P(Relay, ControlSessionLogin,
                         ::testing::Values(LoginCase{"NoAuthentication", 2, false, false, {}},
                                           LoginCase{"Pap", 3, false, false, {}},
                                           LoginCase{"PapSecondProtocol", 6, false, false, {}},
                                           LoginCase{"Chap", 4, false, false, {}},
                                           LoginCase{"TlsWhenNoControlPortAnswers", 3, true, false, {}},
                                           LoginCase{"ForcedTls", 4, false, true, {}},
                                           LoginCase{"PacketsSplitIntoBytes", 4, false, false, {"split_bytes=1"}, 8},
                                           LoginCase{"PacketsSplitOverTls", 3, true, false, {"split_bytes=3"}, 8},
                                           LoginCase{"PacketsMerged", 3, false, false, {"merge=1"}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    uint32_t method;
    std::vector<std::string> switches;
    const char* event;
    uint32_t code;
};

class ControlSessionFailure : public ControlSessionTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ControlSessionFailure, RefusedLoginsStopTheSessionWithTheirEvent)
{
    const FailureCase& c = GetParam();
    startSession(relayOptions(c.switches), true, c.method);
    ASSERT_TRUE(waitFor([&] { return recorder.count(c.event) > 0; })) << "state " << session->state();
    const Report* report = recorder.find(c.event);
    EXPECT_EQ(report->code, c.code);
    EXPECT_EQ(report->detail, -1);
    EXPECT_EQ(session->state(), ControlSession::kStopped);
    EXPECT_EQ(recorder.connectedCount(), 0u);
    // Stopped means stopped: no tick brings it back.
    io->restart();
    io->run_for(std::chrono::milliseconds(500));
    EXPECT_EQ(session->state(), ControlSession::kStopped);
    EXPECT_EQ(relay->counter("auth_successes"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Relay, ControlSessionFailure,
    ::testing::Values(
        FailureCase{"PapRefused", 3, {"refuse_auth=1"}, "AUTH_FAILED", 200000 + 0xEA00},
        FailureCase{"ChapRefusedSecondForm", 4, {"refuse_auth=1", "failure_form=2"}, "AUTH_FAILED", 200000 + 0xEA03},
        FailureCase{"ConfigureNak", 3, {"configure_refusal=nak"}, "AUTH_FAILED", 200002}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlSessionTest, ForcedOfflineStopsTheSession)
{
    startSession(relayOptions());
    ASSERT_TRUE(waitOnline());
    ASSERT_EQ(relay->command("offline 1 7 quota"), "ok 1");
    ASSERT_TRUE(waitFor([&] { return recorder.count("FORCE_OFFLINE") > 0; }));
    EXPECT_EQ(recorder.find("FORCE_OFFLINE")->code, 300007u);
    EXPECT_EQ(session->state(), ControlSession::kStopped);
}

TEST_F(ControlSessionTest, ServerChangeLogsInAgainWithoutASecondConnectedNotice)
{
    startSession(relayOptions());
    ASSERT_TRUE(waitOnline());
    ASSERT_EQ(relay->command("offline 5 0"), "ok 1");
    ASSERT_TRUE(waitFor([&] { return relay->counter("auth_successes") == 2; }));
    ASSERT_TRUE(waitOnline());
    EXPECT_EQ(recorder.connectedCount(), 1u);
}

TEST_F(ControlSessionTest, HeartbeatSilenceReconnectsWithTheSessionToken)
{
    startSession(relayOptions());
    ASSERT_TRUE(waitOnline());
    ASSERT_EQ(relay->command("set no_heartbeat 1"), "ok");
    ASSERT_TRUE(waitFor([&] { return session->state() == ControlSession::kReconnecting; }));
    relay->command("set no_heartbeat 0");
    ASSERT_TRUE(waitFor([&] { return recorder.count("CONNECTED") > 0; }));
    EXPECT_EQ(session->state(), ControlSession::kOnline);
    EXPECT_GE(relay->counter("reconnects"), 1);
    EXPECT_EQ(relay->counter("auth_successes"), 1); // the token re-attached the login
    EXPECT_EQ(recorder.connectedCount(), 1u);
}

TEST_F(ControlSessionTest, RelayRestartedMidSessionMeansAFreshLogin)
{
    startSession(relayOptions());
    ASSERT_TRUE(waitOnline());
    relay->restart(); // its login records are gone: the token reconnect is refused
    ASSERT_TRUE(waitFor([&] { return relay->counter("auth_successes") == 1 && session->state() == 3; }));
    // A reconnect still unanswered at the next tick (5/32 s here) is abandoned for a new one, so on
    // a busy machine the relay may refuse two.
    EXPECT_GE(relay->counter("reconnects_refused"), 1);
    EXPECT_EQ(recorder.connectedCount(), 1u);
}

// Session ticks of real seconds and a relay heartbeat of ten minutes: within the test nothing but
// the channel's own end can tell the session that its relay went away.
TEST_F(ControlSessionTest, ARestartedRelayIsNoticedWhenTheChannelEndsAndLiveTunnelsRegisterAgain)
{
    configureClient();
    relay = std::make_unique<TestRelay>(relayOptions({}, "600,3"));
    kvproxy::ControlSettings settings = relaySettings(*relay, tunnels);
    settings.ticksPerSecond = 1024;
    kvproxy::installControlSettings(settings);
    session = std::make_shared<ControlSession>(&recorder, io, 2, 0);
    session->start("127.0.0.1", {});
    ASSERT_TRUE(waitOnline());
    kvproxy::EndPointAdapter game(0x08080808, 3074, 17, "tunnel", 0, 0);
    kvproxy::EndPointAdapter client(0x0A000002, 5000, 17, "tunnel", 0, 0);
    ASSERT_NE(session->createUdpSession(game, client), nullptr);
    const std::shared_ptr<RecordedTunnel> live = tunnels->opened.back();
    ASSERT_NE(session->createUdpSession(game, client), nullptr);
    tunnels->opened.pop_back(); // a flow that ended: nothing holds its tunnel any more

    relay->restart();
    ASSERT_TRUE(waitFor([&] { return recorder.count("CONNECTED") > 0; }))
        << "state " << session->state() << ", relay: " << relay->command("counters");
    EXPECT_EQ(session->state(), ControlSession::kOnline);
    EXPECT_EQ(relay->counter("auth_successes"), 1);
    // The app saw the session go back to connecting, then connected again; the engine client's
    // one-time notice stays one.
    const Report* connecting = recorder.find("CONNECTING");
    ASSERT_NE(connecting, nullptr);
    EXPECT_LT(connecting - recorder.reports.data(), recorder.find("CONNECTED") - recorder.reports.data());
    EXPECT_EQ(recorder.connectedCount(), 1u);
    ASSERT_EQ(live->registeredAgain.size(), 1u);
}

class ControlSessionOutOfService : public ControlSessionTest, public ::testing::WithParamInterface<int> {};

// Both forms of the relay's out-of-service reply (fourth byte 9 or 2) stop the session for good.
TEST_P(ControlSessionOutOfService, ReplyStopsTheSession)
{
    startSession(relayOptions({"out_of_service=1", "out_of_service_byte=" + std::to_string(GetParam())}));
    ASSERT_TRUE(waitFor([&] { return relay->counter("out_of_service") == 1; }));
    ASSERT_TRUE(waitFor([&] { return session->state() == ControlSession::kStopped; }));
    // Nothing is retried in the stopped state.
    io->restart();
    io->run_for(std::chrono::milliseconds(500));
    EXPECT_EQ(relay->counter("out_of_service"), 1);
    EXPECT_EQ(recorder.connectedCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Relay, ControlSessionOutOfService, ::testing::Values(9, 2),
                         [](const auto& info) { return "byte" + std::to_string(info.param); });

// A control message that cannot be written while online (here: one larger than the writer's queue
// takes) makes the session reconnect with its token, without a second connected notice.
TEST_F(ControlSessionTest, AFailedControlWriteWhileOnlineReconnects)
{
    startSession(relayOptions());
    ASSERT_TRUE(waitOnline());
    LogCapture log;
    const std::vector<uint8_t> huge(kvproxy::ControlChannelWriter::kDefaultBound + 1, 0);
    EXPECT_EQ(session->sendControlMessage(bufferOf(huge)), 0u);
    // The failure is handled on the loop; the reconnect waits for the next tick.
    ASSERT_TRUE(waitFor([&] { return log.contains("send control message failed:"); }));
    EXPECT_EQ(session->state(), ControlSession::kReconnecting);
    ASSERT_TRUE(
        waitFor([&] { return relay->counter("reconnects") >= 1 && session->state() == ControlSession::kOnline; }));
    const std::vector<std::string> lines = log.messages();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("send control message failed:") != std::string::npos &&
               line.find(", state:3, mode:0") != std::string::npos;
    })) << log.text();
    EXPECT_EQ(relay->counter("auth_successes"), 1);
    EXPECT_EQ(recorder.connectedCount(), 1u);
}

TEST_F(ControlSessionTest, AChannelThatOutlastsAProbePassKeepsThePortItReached)
{
    // The TLS handshake takes a few ticks: each tick while connecting starts the control-port
    // probe again, which sets the endpoint's port to 0 until a port answers.
    LogCapture log;
    startSession(relayOptions({"tls_handshake_delay_ms=400"}), false);
    ASSERT_TRUE(waitOnline()) << log.text();
    EXPECT_EQ(session->serverPort(), relay->tlsPort);
    // A network change connects again at once, to the port that answered.
    ASSERT_EQ(relay->command("set tls_handshake_delay_ms 0"), "ok");
    log.clear();
    session->networkChanged(false);
    ASSERT_TRUE(waitFor([&] {
        return relay->counter("reconnects") >= 1 && session->state() == ControlSession::kOnline;
    })) << log.text()
        << relay->command("counters");
    EXPECT_FALSE(log.contains("connect to server failed")) << log.text();
    EXPECT_EQ(session->serverPort(), relay->tlsPort);
}

TEST_F(ControlSessionTest, UnreachableRelayReportsConnectingTimeout)
{
    startSession(relayOptions(), false);
    relay->stop(); // nothing answers: neither a control port nor TLS
    ASSERT_TRUE(waitFor([&] { return recorder.count("CONNECTING_TIMEOUT") > 0; }));
    EXPECT_EQ(recorder.find("CONNECTING_TIMEOUT")->code, 202016u);
    EXPECT_EQ(session->state(), ControlSession::kConnecting);
}

TEST_F(ControlSessionTest, DeadDataPortsAreDroppedAndTlsIsReported)
{
    configureClient();
    relay = std::make_unique<TestRelay>(relayOptions());
    relay->command("set dead_tcp_ports " + std::to_string(relay->tcpDataPorts[0]) + "," +
                   std::to_string(relay->tcpDataPorts[1]));
    kvproxy::installControlSettings(relaySettings(*relay, tunnels));
    session = std::make_shared<ControlSession>(&recorder, io, 2, 0);
    session->start("127.0.0.1", {});
    ASSERT_TRUE(waitOnline());
    EXPECT_TRUE(session->dataPorts().tcp().empty());
    EXPECT_EQ(session->dataPorts().udp(), relay->udpDataPorts);
    const Report* report = recorder.find("REPORT_USE_TLS");
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->message, R"({"type":"tunnel","eventName":"REPORT_USE_TLS","errorCode":0,"address":"127.0.0.1"})");
    // TCP flows go over TLS then.
    kvproxy::EndPointAdapter first(0x08080808, 443, 6, "tunnel", 0, 0);
    kvproxy::EndPointAdapter second(0x0A000002, 5000, 6, "tunnel", 0, 0);
    ASSERT_NE(session->createTcpSession(first, second), nullptr);
    EXPECT_EQ(tunnels->opened.back()->kind, kvproxy::TunnelKind::TlsOverTcp);
    EXPECT_EQ(tunnels->opened.back()->port, relay->tlsPort);
}

TEST_F(ControlSessionTest, StopEndsTheProbeSoNoAnswerRevivesTheSession)
{
    startSession(relayOptions());
    session->stop(); // while the control-port probe is still running
    io->restart();
    io->run_for(std::chrono::milliseconds(800));
    EXPECT_EQ(session->state(), ControlSession::kStopped);
    EXPECT_FALSE(session->channelConnected());
    EXPECT_EQ(relay->counter("auth_successes"), 0);
}

// A session the game's manager replaces without a stop leaves nothing waiting on the loop: its
// tick and reconnect timers end with it.
TEST_F(ControlSessionTest, ASessionReplacedWithoutStopLeavesNoTimerBehind)
{
    startSession(relayOptions());
    ASSERT_TRUE(waitOnline());
    auto manager = std::make_shared<kvproxy::ControlSessionManager>(2);
    manager->addControlSession("tunnel", session);
    std::weak_ptr<ControlSession> weak = session;
    session.reset();
    manager->addControlSession("tunnel", std::make_shared<ControlSession>(&recorder, io, 2, 0));
    // The loop runs out of work at once when nothing is left waiting; the bound only ends a
    // failing run.
    io->restart();
    io->run_for(kLoadedWait);
    EXPECT_TRUE(io->stopped()) << "something still waits on the loop";
    EXPECT_TRUE(weak.expired());
}

TEST_F(ControlSessionTest, TheManagerGivesFlowsTheSessionsTunnels)
{
    startSession(relayOptions());
    auto manager = std::make_shared<kvproxy::ControlSessionManager>(2);
    manager->addControlSession("tunnel", session);
    kvproxy::EndPointAdapter first(0x08080808, 443, 6, "tunnel", 0, 0);
    kvproxy::EndPointAdapter second(0x0A000002, 5000, 6, "tunnel", 0, 0);
    EXPECT_EQ(manager->createTcpSession(first, second), nullptr); // not online yet
    ASSERT_TRUE(waitOnline());
    ASSERT_NE(manager->createTcpSession(first, second), nullptr);
    ASSERT_NE(manager->createUdpSession(first, second), nullptr);
    ASSERT_NE(manager->createIcmpSession(first, second), nullptr);
    ASSERT_EQ(tunnels->opened.size(), 3u);
    EXPECT_EQ(tunnels->opened[0]->kind, kvproxy::TunnelKind::Tcp);
    EXPECT_NE(std::find(relay->tcpDataPorts.begin(), relay->tcpDataPorts.end(), tunnels->opened[0]->port),
              relay->tcpDataPorts.end());
    EXPECT_EQ(tunnels->opened[1]->kind, kvproxy::TunnelKind::Udp);
    EXPECT_EQ(tunnels->opened[2]->kind, kvproxy::TunnelKind::IcmpV2);
    EXPECT_NE(std::find(relay->udpDataPorts.begin(), relay->udpDataPorts.end(), tunnels->opened[2]->port),
              relay->udpDataPorts.end());
    manager->stop();
    ASSERT_TRUE(waitFor([&] { return relay->counter("terminates") == 1; }));
    EXPECT_EQ(session->state(), ControlSession::kStopped);
}

struct UnusableNameCase {
    const char* name;
    const char* document; // the start document's name list, read as the engine reads it
    std::set<std::string> names;
    const char* refusal; // the reason logged for the refused name
    bool online;
};

class ControlSessionUnusableNames : public ControlSessionTest,
                                    public ::testing::WithParamInterface<UnusableNameCase> {};

// The relay's certificate names relay.test and 127.0.0.1. A name from the start document that is
// blank, or holds a NUL (which would read as an empty name) or another control byte, one led by a
// dot (which would match every host below it) or an address the TLS library cannot check, is
// refused by both readers (the root list and the global entry) and must not switch the name check
// off or widen it: with no other name the default name is checked (and refused), with a real name
// beside it that name is.
TEST_P(ControlSessionUnusableNames, NeverSwitchesTheCertificateNameCheckOff)
{
    const UnusableNameCase& c = GetParam();
    LogCapture capture;
    configureClient();
    kvproxy::ClientConfigure* config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
    config->m_sni.clear();
    rapidjson::Document document;
    document.Parse(c.document);
    ASSERT_FALSE(document.HasParseError());
    kvproxy::readTlsNames(document);
    EXPECT_EQ(config->m_sni, c.names);
    EXPECT_TRUE(capture.contains(std::string("TLS server name refused, it ") + c.refusal)) << capture.text();

    relay = std::make_unique<TestRelay>(relayOptions());
    kvproxy::installControlSettings(relaySettings(*relay, tunnels, false)); // TLS only
    session = std::make_shared<ControlSession>(&recorder, io, 2, 0);
    session->start("127.0.0.1", {});
    if (c.online) {
        ASSERT_TRUE(waitOnline()) << capture.text();
        EXPECT_EQ(recorder.connectedCount(), 1u);
        return;
    }
    // The handshake is refused on the default name; the session goes back to its probes.
    const std::string refused = std::string("clean server name:") + kvproxy::kDefaultTlsServerName;
    ASSERT_TRUE(waitFor([&] {
        const std::vector<std::string> lines = capture.messages();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.rfind(refused, 0) == 0; }) >= 1;
    })) << capture.text();
    io->restart();
    io->run_for(std::chrono::milliseconds(500));
    EXPECT_NE(session->state(), ControlSession::kOnline);
    EXPECT_EQ(recorder.connectedCount(), 0u);
    EXPECT_EQ(relay->counter("auth_successes"), 0);
}

// The global entry's value is the JSON text of a list (as the app sends it) or the list itself.
INSTANTIATE_TEST_SUITE_P(
    Relay, ControlSessionUnusableNames,
    ::testing::Values(
        UnusableNameCase{"EmptyName", R"({"SNI": [""]})", {}, "is blank", false},
        UnusableNameCase{"EmptyAndSpaceFromTheGlobalEntry",
                         R"({"global_config": [{"key": "DOVERIZ_TLS_SNI", "value": "[\"\", \" \"]"}]})",
                         {},
                         "is blank",
                         false},
        UnusableNameCase{
            "BlankBesideTheRightName", R"({"SNI": ["", " ", "relay.test"]})", {"relay.test"}, "is blank", true},
        UnusableNameCase{"BlankBesideTheRightNameFromTheGlobalEntry",
                         R"({"global_config": [{"key": "DOVERIZ_TLS_SNI", "value": ["\t", "relay.test"]}]})",
                         {"relay.test"},
                         "holds a control byte",
                         true},
        UnusableNameCase{"NulAlone", R"({"SNI": ["\u0000"]})", {}, "holds a NUL byte", false},
        UnusableNameCase{"NulAloneFromTheGlobalEntry",
                         R"({"global_config": [{"key": "DOVERIZ_TLS_SNI", "value": "[\"\\u0000\"]"}]})",
                         {},
                         "holds a NUL byte",
                         false},
        UnusableNameCase{"NulBeforeAName", R"({"SNI": ["\u0000other.example"]})", {}, "holds a NUL byte", false},
        UnusableNameCase{"NulBeforeANameFromTheGlobalEntry",
                         R"({"global_config": [{"key": "DOVERIZ_TLS_SNI", "value": ["\u0000relay.test"]}]})",
                         {},
                         "holds a NUL byte",
                         false},
        UnusableNameCase{"NulBeforeANameBesideTheRightName",
                         R"({"SNI": ["\u0000other.example", "relay.test"]})",
                         {"relay.test"},
                         "holds a NUL byte",
                         true},
        UnusableNameCase{"ControlByte", R"({"SNI": ["relay.test\u0001"]})", {}, "holds a control byte", false},
        UnusableNameCase{"ControlByteFromTheGlobalEntry",
                         R"({"global_config": [{"key": "DOVERIZ_TLS_SNI", "value": "[\"relay\\u007f.test\"]"}]})",
                         {},
                         "holds a control byte",
                         false},
        UnusableNameCase{"LeadingDot", R"({"SNI": [".test"]})", {}, "starts with a dot", false},
        UnusableNameCase{"LeadingDotBesideTheRightNameFromTheGlobalEntry",
                         R"({"global_config": [{"key": "DOVERIZ_TLS_SNI", "value": "[\".test\", \"relay.test\"]"}]})",
                         {"relay.test"},
                         "starts with a dot",
                         true},
        UnusableNameCase{"ScopedIpv6Literal",
                         R"({"SNI": ["fe80::1%1"]})",
                         {},
                         "is an address the TLS library does not take",
                         false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvtest
