// The hop control session against the test relay on loopback: the chain login over TCP and TLS
// (frames cut into pieces included; a chain of two nodes up only at its exit node's notice),
// heartbeats (a channel lost only when they go unanswered), an unanswered login started again,
// refused logins and forced offline with their event codes, the stop notice, and the flows it
// carries: a scrambled TCP stream and UDP datagrams over one link and over two, whose duplicate
// answers are dropped, and the MTU later tunnels take from the links' results.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <optional>
#include <thread>

#include "client/InputManager.h"
#include "common/ClientConfigure.h"
#include "helper/session/RecordingSession.h"
#include "helper/session/SessionPeers.h"
#include "multi_hop_session/HopControlSession.h"
#include "multi_hop_session/HopTunnelTcp.h"
#include "multi_hop_session/MultiAreaHopControlSession.h"
#include "multi_hop_session/MultiLinkControlSession.h"
#include "multi_hop_session/MultiLinkTunnelUdp.h"
#include "multi_hop_session/prot/hop_wire.h"
#include "ping/DupProcessingHandler.h"
#include "ping/ProcessingHandlerManager.h"
#include "ratelimit/RateLimiterManager.h"
#include "session/ControlSessionManager.h"
#include "session/MultiProcessControlSession.h"
#include "support/EchoServers.h"
#include "support/ImpairHop.h"
#include "support/Ipv6Loopback.h"
#include "support/LogCapture.h"
#include "support/LoopbackUdpSocket.h"
#include "udptunnel/UdpTunnel.h"

namespace kvtest {
namespace {

using kvproxy::HopControlSession;

kvproxy::LinkPath chainOf(const std::string& address, const TestRelay& relay)
{
    kvproxy::LinkPath link;
    link.node.set_ip(address);
    link.node.set_node_id(1);
    ControlChannelProtocol::NodeInfo* node = link.path.add_nodes();
    node->set_ip(address);
    node->set_node_id(1);
    for (uint16_t port : relay.controlPorts) {
        node->add_tcp_ports(port);
    }
    for (uint16_t port : relay.hopUdpPorts) {
        node->add_udp_ports(port);
    }
    return link;
}

kvproxy::EndPointAdapter endpoint(const char* address, uint16_t port, uint8_t protocol)
{
    return kvproxy::EndPointAdapter(boost::asio::ip::make_address_v4(address).to_uint(), port, protocol, "tunnel", 0,
                                    0);
}

class HopSessionTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (session) {
            session->stop();
            std::weak_ptr<HopControlSession> weak = session;
            session.reset();
            EXPECT_TRUE(runUntil(*io, [&] { return weak.expired(); })) << "the stopped session is still held";
        }
        kvproxy::installControlSettings(kvproxy::ControlSettings());
    }

    void startRelay(std::vector<std::string> switches = {}, std::vector<std::string> extra = {})
    {
        configureClient();
        kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_confuse = 1;
        TestRelayOptions options = relayOptions(std::move(switches));
        options.hopUdpPorts = 1;
        options.extraArgs = std::move(extra);
        relay = std::make_unique<TestRelay>(options);
    }

    // A session of mode 2 for the game (2: the main game) over the given chains, started on the
    // first chain's node with these control ports (the relay's when none are named).
    template <typename Session = HopControlSession>
    void startSession(const std::vector<kvproxy::LinkPath>& chains,
                      std::optional<std::vector<uint16_t>> ports = std::nullopt, uint32_t ticksPerSecond = 128,
                      uint32_t gameId = 2)
    {
        kvproxy::ControlSettings settings = relaySettings(*relay, nullptr);
        settings.ticksPerSecond = ticksPerSecond;
        kvproxy::installControlSettings(settings);
        kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_serverNodes = chains;
        session = std::make_shared<Session>(&recorder, io, gameId, 2);
        session->setNodeEntries(chains);
        session->start(chains.front().node.ip(), ports ? *ports : relay->controlPorts);
    }

    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = kLoadedWait)
    {
        return runUntil(*io, done, bound);
    }

    // The session's output for a flow from 127.0.0.1:localPort to 127.0.0.1:port (protocol 6 or
    // 17), joined to a recording flow session; null when the session made none.
    std::shared_ptr<kvproxy::OutputTransportBase> openFlow(uint8_t protocol, uint16_t port, uint16_t localPort,
                                                           std::shared_ptr<RecordingSession>& flow)
    {
        kvproxy::EndPointAdapter remote = endpoint("127.0.0.1", port, protocol);
        kvproxy::EndPointAdapter local = endpoint("127.0.0.1", localPort, protocol);
        flow = std::make_shared<RecordingSession>();
        std::shared_ptr<kvproxy::OutputTransportBase> output =
            protocol == 6 ? session->createTcpSession(remote, local) : session->createUdpSession(remote, local);
        if (output) {
            output->setSession(flow);
            flow->output = output;
        }
        return output;
    }
    // Connected, and told to the engine client: the session is connected at the node's
    // acknowledgement, the notice follows at the exit node's message after it.
    bool waitConnected()
    {
        return waitFor([&] {
                   return (session->isConnected() && recorder.connectedCount() > 0) || session->state() == 0;
               }) &&
               session->isConnected();
    }

    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    ReportRecorder recorder;
    std::unique_ptr<TestRelay> relay;
    std::shared_ptr<HopControlSession> session;
};

struct LoginCase {
    const char* name;
    bool tlsOnly; // no control port answers: the channel goes over TLS
    bool forceTls;
    std::vector<std::string> switches;
    // A login still under way at the next tick starts again: the tick must outlast the login.
    uint32_t ticksPerSecond = 128;
    bool noPorts = false; // the node has no control port at all: TLS at once
};

class HopSessionLogin : public HopSessionTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(HopSessionLogin, ConnectsOnceAndKeepsTheChannelAlive)
{
    const LoginCase& c = GetParam();
    LogCapture capture;
    // The node asks for a heartbeat every second (1/8 s here) and allows 40 to go unanswered.
    startRelay(c.switches, {"--hop-heartbeat", "1,40"});
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_forceUseTls = c.forceTls;
    const std::vector<uint16_t> ports = c.noPorts   ? std::vector<uint16_t>{}
                                        : c.tlsOnly ? std::vector<uint16_t>{closedLoopbackPort()}
                                                    : relay->controlPorts;
    startSession({chainOf("127.0.0.1", *relay)}, ports, c.ticksPerSecond);
    ASSERT_TRUE(waitConnected()) << "state " << session->state() << ", relay: " << relay->command("counters") << "\n"
                                 << capture.text();
    EXPECT_EQ(recorder.connectedCount(), 1u);
    EXPECT_GE(relay->counter("hop_logins"), 1);
    if (c.tlsOnly || c.forceTls) {
        EXPECT_EQ(session->serverPort(), relay->tlsPort);
        EXPECT_TRUE(session->tcpDataPorts().empty());
        EXPECT_EQ(recorder.count("REPORT_USE_TLS"), 1u);
    } else {
        EXPECT_EQ(session->tcpDataPorts().size(), relay->controlPorts.size());
        EXPECT_EQ(session->udpDataPorts(), relay->hopUdpPorts);
        EXPECT_EQ(recorder.count("REPORT_USE_TLS"), 0u);
    }
    EXPECT_EQ(session->guid().size(), 27u);
    // The game's connect information reports the node's port the channel logged in on.
    kvproxy::InputManager input(2);
    input.initial(io, 2);
    EXPECT_EQ(input.getConnectInfo().connectedPort, std::to_string(session->serverPort()));
    // The chain's token is kept for the extra links' logins, and is the password a process
    // session of another game logs in with.
    EXPECT_EQ(kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_authData, "hop-token-1");
    {
        auto process = std::make_shared<kvproxy::MultiProcessControlSession>(&recorder, io, 1234);
        std::string user, password, area;
        uint32_t method = 0;
        process->getAuthInfo(user, password, method, area);
        EXPECT_EQ(password, "hop-token-1");
        process->stop();
    }
    const int64_t before = relay->counter("hop_heartbeats");
    ASSERT_TRUE(waitFor([&] { return relay->counter("hop_heartbeats") >= before + 3; }));
    EXPECT_TRUE(session->isConnected());
    session->stop();
    ASSERT_TRUE(waitFor([&] { return relay->counter("hop_stop_notices") == 1; }));
    EXPECT_EQ(session->state(), HopControlSession::kStopped);
}

INSTANTIATE_TEST_SUITE_P(Relay, HopSessionLogin,
                         ::testing::Values(LoginCase{"Tcp", false, false, {}},
                                           LoginCase{"TlsWhenNoControlPortAnswers", true, false, {}},
                                           LoginCase{"ForcedTls", false, true, {}},
                                           LoginCase{"TlsWhenNoControlPortIsGiven", true, false, {}, 128, true},
                                           // Every frame arrives in pieces of 3 bytes.
                                           LoginCase{"FramesInPieces", false, false, {"hop_split_frames=3"}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    int relayCode;
    uint32_t eventCode;
    const char* area = nullptr; // an area's session, which reports in its own form
};

class HopSessionRefusal : public HopSessionTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HopSessionRefusal, ReportsTheCodeAndStops)
{
    const RefusalCase& c = GetParam();
    LogCapture capture;
    startRelay({"hop_refuse_auth=" + std::to_string(c.relayCode)});
    const kvproxy::LinkPath chain = chainOf("127.0.0.1", *relay);
    const char* const eventName = c.area ? "MULTI_LINK_AREA_TRYACC_EVENT" : "AUTH_FAILED";
    // A login still unanswered at the next tick is sent again on a new connection, and the node
    // refuses that one too: the tick keeps its whole seconds here, so the refusal answers the one
    // login first.
    const uint32_t wholeSeconds = kvproxy::ControlSettings().ticksPerSecond;
    if (c.area) {
        kvproxy::ControlSettings settings = relaySettings(*relay, nullptr);
        settings.ticksPerSecond = wholeSeconds;
        kvproxy::installControlSettings(settings);
        kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_serverNodes = {chain};
        auto area = std::make_shared<kvproxy::MultiAreaHopControlSession>(&recorder, io, 2, c.area);
        session = area;
        area->setNodeEntries({chain});
        area->start("127.0.0.1", relay->controlPorts);
    } else {
        startSession({chain}, std::nullopt, wholeSeconds);
    }
    ASSERT_TRUE(waitFor([&] { return recorder.count(eventName) == 1; }));
    const Report* refused = recorder.find(eventName);
    EXPECT_EQ(refused->code, c.eventCode);
    if (c.area) {
        EXPECT_NE(refused->message.find(R"("eventName":"AUTH_FAILED","errorCode":)" + std::to_string(c.eventCode)),
                  std::string::npos)
            << refused->message;
        EXPECT_NE(refused->message.find(std::string(R"("area":")") + c.area + '"'), std::string::npos)
            << refused->message;
    }
    EXPECT_EQ(session->state(), HopControlSession::kStopped);
    EXPECT_EQ(recorder.connectedCount(), 0u);
    // A refused login is not tried again: the node saw exactly one, whichever kind of session.
    EXPECT_EQ(relay->counter("hop_auth_refused"), 1) << capture.text();
    EXPECT_EQ(relay->counter("hop_logins"), 0);
}

// The plain session maps the node's code 1 to a code of its own; an area's session adds 200000
// to every code.
INSTANTIATE_TEST_SUITE_P(Relay, HopSessionRefusal,
                         ::testing::Values(RefusalCase{"CodeOne", 1, 203007}, RefusalCase{"CodeThree", 3, 200003},
                                           RefusalCase{"AreaCodeOne", 1, 200001, "eu"},
                                           RefusalCase{"AreaCodeThree", 3, 200003, "eu"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A login the node never answers is started again at the next tick, on a new connection: the
// session connects on the login that is answered, and the engine client hears it once.
TEST_F(HopSessionTest, AnUnansweredLoginStartsAgainAtTheNextTick)
{
    startRelay({"hop_ignore_logins=1"});
    startSession({chainOf("127.0.0.1", *relay)});
    ASSERT_TRUE(waitConnected()) << "state " << session->state() << ", relay: " << relay->command("counters");
    EXPECT_EQ(relay->counter("hop_logins_ignored"), 1);
    EXPECT_GE(relay->counter("hop_logins"), 1);
    EXPECT_EQ(recorder.connectedCount(), 1u);
}

TEST_F(HopSessionTest, ForcedOfflineReportsTheCause)
{
    startRelay();
    startSession({chainOf("127.0.0.1", *relay)});
    ASSERT_TRUE(waitConnected());
    EXPECT_EQ(relay->command("offline 0 7"), "ok 1");
    ASSERT_TRUE(waitFor([&] { return recorder.count("FORCE_OFFLINE") == 1; }));
    EXPECT_EQ(recorder.find("FORCE_OFFLINE")->code, 300007u);
    EXPECT_EQ(session->state(), HopControlSession::kStopped);
}

// An area's session reports every event in the one multi-area form, with the event document,
// and a non-zero event ends its control channel.
TEST_F(HopSessionTest, AreaSessionReportsInItsOwnForm)
{
    startRelay();
    kvproxy::installControlSettings(relaySettings(*relay, nullptr));
    const kvproxy::LinkPath chain = chainOf("127.0.0.1", *relay);
    auto area = std::make_shared<kvproxy::MultiAreaHopControlSession>(&recorder, io, 2, "eu");
    session = area;
    area->setNodeEntries({chain});
    area->start("127.0.0.1", relay->controlPorts);
    ASSERT_TRUE(waitConnected());
    const Report* success = recorder.find("MULTI_LINK_AREA_TRYACC_EVENT");
    ASSERT_TRUE(success);
    EXPECT_EQ(success->code, 0u);
    EXPECT_EQ(success->message, R"({"type":"multiLink","eventName":"AUTH_SUCCESS","errorCode":0,"address":"127.0.0.1",)"
                                R"("area":"eu","path":["127.0.0.1"]})");
    EXPECT_EQ(area->mode(), 7u);
    EXPECT_EQ(relay->counter("hop_token_logins"), 0); // no token was kept yet: none is sent
    EXPECT_EQ(relay->command("offline 0 5"), "ok 1");
    ASSERT_TRUE(waitFor([&] { return recorder.count("MULTI_LINK_AREA_TRYACC_EVENT") == 2; }));
    EXPECT_EQ(recorder.reports.back().code, 300005u);
    EXPECT_NE(recorder.reports.back().message.find(R"("eventName":"FORCE_OFFLINE")"), std::string::npos);
    EXPECT_EQ(area->state(), HopControlSession::kStopped);
    ASSERT_TRUE(waitFor([&] { return relay->counter("hop_stop_notices") == 1; }));
}

// A game accelerated in two areas: each area's session logs in to its own relay, and the game's
// manager gives a flow the tunnel of the area its divert type names; a flow that switches area
// goes to the other relay.
TEST_F(HopSessionTest, FlowsGoToTheRelayOfTheirArea)
{
    startRelay();
    TestRelayOptions otherOptions = relayOptions();
    otherOptions.hopUdpPorts = 1;
    TestRelay other(otherOptions);
    kvproxy::installControlSettings(relaySettings(*relay, nullptr));
    kvproxy::ControlSessionManager manager(2);
    std::map<std::string, std::shared_ptr<kvproxy::MultiAreaHopControlSession>> areas;
    for (const auto& [name, node] : {std::pair<std::string, TestRelay*>{"eu", relay.get()}, {"us", &other}}) {
        auto area = std::make_shared<kvproxy::MultiAreaHopControlSession>(&recorder, io, 2, name);
        area->setNodeEntries({chainOf("127.0.0.1", *node)});
        area->start("127.0.0.1", node->controlPorts);
        manager.addControlSession(name, area);
        areas[name] = area;
    }
    ASSERT_TRUE(waitFor([&] { return areas["eu"]->isConnected() && areas["us"]->isConnected(); }));
    UdpEchoServer echo;
    std::vector<std::shared_ptr<kvproxy::OutputTransportBase>> outputs;
    for (const char* name : {"eu", "us", "eu"}) {
        kvproxy::EndPointAdapter remote = endpoint("127.0.0.1", echo.port(), 17);
        remote.setDivertType(name);
        kvproxy::EndPointAdapter local = endpoint("127.0.0.1", 42000, 17);
        auto flow = std::make_shared<RecordingSession>();
        std::shared_ptr<kvproxy::OutputTransportBase> output = manager.createUdpSession(remote, local);
        ASSERT_TRUE(output) << name;
        output->setSession(flow);
        flow->output = output;
        ASSERT_TRUE(waitFor([&] { return flow->inputStarts == 1; }));
        ASSERT_EQ(output->sendMsg(bufferOf(std::vector<uint8_t>(40, 1)), nullptr), 40u);
        ASSERT_TRUE(waitFor([&] { return flow->deliveries.size() == 1; })) << name;
        outputs.push_back(output);
    }
    EXPECT_EQ(relay->counter("hop_area_eu"), 2);
    EXPECT_EQ(relay->counter("hop_area_us"), 0);
    EXPECT_EQ(other.counter("hop_area_us"), 1);
    EXPECT_EQ(other.counter("hop_area_eu"), 0);
    for (const auto& output : outputs) {
        output->close();
    }
    for (auto& [name, area] : areas) {
        area->stop();
    }
}

// A session of a game with a record of its own keeps the node's port in that record, where the
// game's inputs read it.
TEST_F(HopSessionTest, AnotherGamesSessionKeepsItsConnectedPortWhereItsInputsReadIt)
{
    startRelay();
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->addGameConfig(5);
    startSession({chainOf("127.0.0.1", *relay)}, std::nullopt, 128, 5);
    ASSERT_TRUE(waitConnected()) << "state " << session->state();
    kvproxy::InputManager input(2); // mode 2, game 5
    input.initial(io, 5);
    EXPECT_EQ(input.getConnectInfo().connectedPort, std::to_string(session->serverPort()));
}

TEST_F(HopSessionTest, NodeThatIsNoAddressIsRefusedAtOnce)
{
    configureClient();
    session = std::make_shared<HopControlSession>(&recorder, io, 2, 2);
    session->start("relay.example", {2080});
    ASSERT_EQ(recorder.count("CONFIG_VPN_FAILED"), 1u);
    EXPECT_EQ(recorder.find("CONFIG_VPN_FAILED")->code, 201010u);
    EXPECT_EQ(session->state(), HopControlSession::kStopped);
}

struct TunErrorCase {
    const char* name;
    std::string text; // the buffer holds exactly these bytes, without a terminating zero
    uint32_t code;
    std::string message;
};

class HopSessionTunError : public HopSessionTest, public ::testing::WithParamInterface<TunErrorCase> {};

TEST_P(HopSessionTunError, CodeFromTheErrno)
{
    configureClient();
    session = std::make_shared<HopControlSession>(&recorder, io, 2, 2);
    kvproxy::BufferPtr buffer = bufferOf({GetParam().text.begin(), GetParam().text.end()});
    session->tunError(buffer);
    ASSERT_EQ(recorder.count("CONFIG_VPN_FAILED"), 1u);
    EXPECT_EQ(recorder.reports.back().code, GetParam().code);
    EXPECT_EQ(recorder.reports.back().message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Texts, HopSessionTunError,
                         ::testing::Values(TunErrorCase{"Eighteen", R"({"errno":18})", 201004, R"({"errno":18})"},
                                           TunErrorCase{"Nineteen", "\xEF\xBB\xBF{\"errno\":19}", 201023,
                                                        "\xEF\xBB\xBF{\"errno\":19}"},
                                           TunErrorCase{"Other", R"({"errno":5})", 201009, R"({"errno":5})"},
                                           TunErrorCase{"NoErrno", "{}", 201009, "{}"},
                                           // The text ends at its first zero byte, and never reads past the buffer.
                                           TunErrorCase{"NotJson", std::string("plain\0rest", 10), 201009, "plain"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Flows the multi-link datagram cannot carry, or that no chain serves, get no relay output rather
// than a tunnel that takes their datagrams and sends nothing.
TEST_F(HopSessionTest, UdpFlowWithoutAnIpv4ChainGetsNoOutput)
{
    startRelay();
    startSession({chainOf("127.0.0.1", *relay)});
    ASSERT_TRUE(waitConnected());
    kvproxy::EndPointAdapter v6(boost::asio::ip::make_address_v6("::1"), 53, 17, "tunnel", 0, 0);
    kvproxy::EndPointAdapter local = endpoint("127.0.0.1", 40010, 17);
    EXPECT_FALSE(session->createUdpSession(v6, local));
    session->setNodeEntries({chainOf("127.0.0.9", *relay)});
    kvproxy::EndPointAdapter remote = endpoint("127.0.0.1", 9, 17);
    EXPECT_FALSE(session->createUdpSession(remote, local));
}

struct TlsLinkCase {
    const char* name;
    std::vector<std::string> switches;
};

class HopSessionTlsLink : public HopSessionTest, public ::testing::WithParamInterface<TlsLinkCase> {};

// With TLS forced, a UDP flow's link runs inside a TLS connection to the node: datagrams given
// before the node has answered wait and leave in order after it, each answer arrives whole however
// the node's writes cut it, and the node's close (code 2) ends the flow's output at once.
TEST_P(HopSessionTlsLink, CarriesAUdpFlowUntilTheNodeClosesIt)
{
    startRelay(GetParam().switches);
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_forceUseTls = true;
    startSession({chainOf("127.0.0.1", *relay)});
    ASSERT_TRUE(waitConnected());
    UdpEchoServer echo;
    std::shared_ptr<RecordingSession> flow;
    std::shared_ptr<kvproxy::OutputTransportBase> tunnel = openFlow(17, echo.port(), 40020, flow);
    ASSERT_TRUE(tunnel);
    const int kDatagrams = 20;
    for (int i = 0; i < kDatagrams; ++i) {
        std::vector<uint8_t> payload(60 + i, static_cast<uint8_t>(i));
        ASSERT_EQ(tunnel->sendMsg(bufferOf(payload), nullptr), payload.size());
    }
    ASSERT_TRUE(waitFor([&] { return flow->deliveries.size() == static_cast<size_t>(kDatagrams); }))
        << relay->command("counters");
    // The link check finds the link connected at its first round.
    ASSERT_TRUE(waitFor([&] { return flow->inputStarts == 1; }));
    for (int i = 0; i < kDatagrams; ++i) {
        const std::vector<uint8_t>& bytes = flow->deliveries[static_cast<size_t>(i)].bytes;
        EXPECT_EQ(bytes, std::vector<uint8_t>(60 + static_cast<size_t>(i), static_cast<uint8_t>(i))) << i;
    }
    EXPECT_EQ(relay->counter("hop_tls_links"), 1);
    EXPECT_TRUE(flow->closedOutputs.empty());
    EXPECT_EQ(relay->command("closeflows"), "ok 1");
    ASSERT_TRUE(waitFor([&] { return !flow->closedOutputs.empty(); }));
    EXPECT_EQ(flow->closedOutputs, std::vector<std::string>{"tunnel"});
    tunnel->close();
}

INSTANTIATE_TEST_SUITE_P(Relay, HopSessionTlsLink,
                         ::testing::Values(TlsLinkCase{"WholeFrames", {}},
                                           TlsLinkCase{"FramesInPieces", {"hop_link_split=7"}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReconnectCase {
    const char* name;
    bool refused; // the node refuses the reconnection: the session logs in afresh
    // The node's first answer to the reconnection does not decode: the session keeps its last
    // good answer and reconnects again with it.
    bool garbled = false;
};

class HopSessionReconnect : public HopSessionTest, public ::testing::WithParamInterface<ReconnectCase> {};

// A network change reconnects at once with the connect id of the login; a node that refuses it
// gets a fresh login (which tells the engine client once more that the chain is up).
TEST_P(HopSessionReconnect, AfterANetworkChange)
{
    std::vector<std::string> switches;
    if (GetParam().refused) {
        switches.push_back("hop_refuse_reconnect=1");
    }
    if (GetParam().garbled) {
        switches.push_back("hop_garble_reconnect=1");
    }
    startRelay(switches);
    startSession({chainOf("127.0.0.1", *relay)});
    ASSERT_TRUE(waitConnected());
    const int64_t logins = relay->counter("hop_logins");
    session->networkChanged(true);
    EXPECT_EQ(session->state(), HopControlSession::kReconnecting);
    // A fresh login is connected at the node's acknowledgement and told to the engine client only at
    // the exit node's notice that follows it: wait for both.
    const size_t told = GetParam().refused ? 2u : 1u;
    ASSERT_TRUE(waitFor([&] {
        return relay->counter("hop_reconnects") >= 1 && session->isConnected() && recorder.connectedCount() >= told;
    })) << relay->command("counters");
    EXPECT_EQ(relay->counter("hop_garbled_acks"), GetParam().garbled ? 1 : 0);
    EXPECT_EQ(relay->counter("hop_logins") > logins, GetParam().refused);
    EXPECT_EQ(recorder.connectedCount(), told);
    const int64_t before = relay->counter("hop_heartbeats");
    ASSERT_TRUE(waitFor([&] { return relay->counter("hop_heartbeats") > before; }));
}

INSTANTIATE_TEST_SUITE_P(Relay, HopSessionReconnect,
                         ::testing::Values(ReconnectCase{"Accepted", false}, ReconnectCase{"Refused", true},
                                           ReconnectCase{"FirstAnswerGarbled", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct HeartbeatCase {
    const char* name;
    bool answered; // the node answers every heartbeat
};

class HopSessionHeartbeat : public HopSessionTest, public ::testing::WithParamInterface<HeartbeatCase> {};

// The node asks for a heartbeat every second and allows 12 of them to go unanswered (a second
// lasts 1/8 s here). A node that answers keeps the channel for three times as many heartbeats
// as a lost channel would get, without a reconnection or another login; a silent node has it
// declared lost, and the session reconnects.
TEST_P(HopSessionHeartbeat, OnlyUnansweredHeartbeatsLoseTheChannel)
{
    constexpr int64_t kLostAfter = 12 + 2; // ticks without an answer
    std::vector<std::string> switches;
    if (!GetParam().answered) {
        switches.push_back("hop_no_heartbeat=1");
    }
    startRelay(switches, {"--hop-heartbeat", "1,12"});
    startSession({chainOf("127.0.0.1", *relay)});
    ASSERT_TRUE(waitConnected());
    // A login still unanswered at the next tick (5/8 s here) starts again, as it should: on a busy
    // machine the login itself may count twice. What is judged is the life of the channel it made.
    const int64_t logins = relay->counter("hop_logins");
    if (GetParam().answered) {
        ASSERT_TRUE(
            waitFor([&] { return relay->counter("hop_heartbeats") >= 3 * kLostAfter; }, std::chrono::seconds(60)))
            << relay->command("counters");
        EXPECT_EQ(relay->counter("hop_reconnects"), 0) << "a channel whose heartbeats were answered was lost";
        EXPECT_EQ(relay->counter("hop_logins"), logins) << "a channel whose heartbeats were answered logged in again";
        EXPECT_TRUE(session->isConnected());
    } else {
        ASSERT_TRUE(waitFor([&] { return relay->counter("hop_reconnects") >= 1; }, std::chrono::seconds(60)))
            << relay->command("counters");
        EXPECT_GE(relay->counter("hop_heartbeats"), kLostAfter - 1);
    }
    EXPECT_EQ(recorder.connectedCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Relay, HopSessionHeartbeat,
                         ::testing::Values(HeartbeatCase{"Answered", true}, HeartbeatCase{"Unanswered", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A TCP port on 127.0.0.1 that holds each connection made to it, unread, until released, and
// from then on passes its bytes both ways to and from another port of 127.0.0.1: the way from one
// node of a chain to the next, held up for a while.
class HeldWay {
public:
    explicit HeldWay(uint16_t target) : m_target(target), m_listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address = LoopbackUdpSocket::loopback(0);
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(m_listener, 16) != 0) {
            ADD_FAILURE() << "no listening port for the held way";
        }
        m_thread = std::thread([this] { run(); });
    }
    ~HeldWay()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    HeldWay(const HeldWay&) = delete;
    HeldWay& operator=(const HeldWay&) = delete;

    uint16_t port() const
    {
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    void release() { m_released = true; }

private:
    using Way = std::array<int, 2>; // the connection made to us, ours to the target

    void run()
    {
        std::vector<int> held;
        std::vector<Way> ways;
        while (!m_stop.load()) {
            std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
            for (const Way& way : ways) {
                fds.push_back({way[0], POLLIN, 0});
                fds.push_back({way[1], POLLIN, 0});
            }
            // The bound only lets the thread see a release or the end.
            if (poll(fds.data(), fds.size(), 20) < 0) {
                continue;
            }
            for (size_t i = 0; i < ways.size(); ++i) {
                for (size_t side = 0; side < 2 && ways[i][0] >= 0; ++side) {
                    if (fds[1 + 2 * i + side].revents != 0 && !pass(ways[i][side], ways[i][1 - side])) {
                        ::close(ways[i][0]);
                        ::close(ways[i][1]);
                        ways[i] = {-1, -1};
                    }
                }
            }
            std::erase_if(ways, [](const Way& way) { return way[0] < 0; });
            if ((fds[0].revents & POLLIN) != 0) {
                const int accepted = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (accepted >= 0) {
                    held.push_back(accepted);
                }
            }
            if (m_released.load()) {
                for (const int connection : held) {
                    const int target = connectToTarget();
                    if (target < 0) {
                        ::close(connection);
                    } else {
                        ways.push_back({connection, target});
                    }
                }
                held.clear();
            }
        }
        for (const int connection : held) {
            ::close(connection);
        }
        for (const Way& way : ways) {
            ::close(way[0]);
            ::close(way[1]);
        }
    }

    int connectToTarget() const
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = LoopbackUdpSocket::loopback(m_target);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Moves what `from` has to `to`; false when `from` ended or either side failed.
    static bool pass(int from, int to)
    {
        std::array<char, 65536> bytes{};
        const ssize_t n = recv(from, bytes.data(), bytes.size(), 0);
        return n > 0 && send(to, bytes.data(), static_cast<size_t>(n), MSG_NOSIGNAL) == n;
    }

    uint16_t m_target;
    int m_listener;
    std::atomic<bool> m_released{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A chain of two nodes is up only when its exit node (the second) has logged in, not at the
// entry node's own notice: the way from the entry to the exit node is held up until the entry's
// notice has been handled, and only once it is let through does the exit node's notice come and
// the session connect.
TEST_F(HopSessionTest, TwoNodeChainIsUpOnlyOnceItsExitNodeLoggedIn)
{
    LogCapture capture;
    // No UDP data port at the entry, so nothing to probe: a session that took the entry's notice
    // for the chain's would be connected at once.
    startRelay({"hop_announce=127.0.0.1="});
    TestRelay exitNode(relayOptions());
    HeldWay way(exitNode.controlPorts.front());
    kvproxy::LinkPath chain = chainOf("127.0.0.1", *relay);
    ControlChannelProtocol::NodeInfo* exit = chain.path.add_nodes();
    exit->set_ip("127.0.0.1");
    exit->set_node_id(2);
    exit->add_tcp_ports(way.port());
    // Seconds of real length: a login waits 5 s for the exit node before it starts again.
    startSession({chain}, std::nullopt, 1024);
    ASSERT_TRUE(waitFor([&] { return capture.contains("push->src_node_id():1, m_outIndex:2,"); })) << capture.text();
    io->restart();
    io->poll(); // whatever the entry's notice set going
    EXPECT_FALSE(session->isConnected()) << "connected at the entry node's notice";
    EXPECT_EQ(recorder.connectedCount(), 0u);

    way.release();
    ASSERT_TRUE(waitConnected()) << "state " << session->state() << "\n" << capture.text();
    EXPECT_EQ(recorder.connectedCount(), 1u);
    EXPECT_GE(exitNode.counter("hop_middle_logins"), 1);
}

// An entry node with an IPv6 address is reached over IPv6: its control ports answer the probes
// (no fall back to TLS) and its UDP data port answers the data port probe.
TEST_F(HopSessionTest, Ipv6EntryNodeConnects)
{
    if (!ipv6LoopbackUsable()) {
        GTEST_SKIP() << "no IPv6 loopback here: ::1 cannot be bound";
    }
    startRelay({}, {"--bind", "::1", "--hop-addresses", "::1"});
    startSession({chainOf("::1", *relay)});
    // (The relay's control socket listens on ::1 too, where the test's client does not look.)
    ASSERT_TRUE(waitConnected());
    EXPECT_EQ(session->serverAddress(), "::1");
    EXPECT_EQ(recorder.connectedCount(), 1u);
    EXPECT_NE(session->serverPort(), relay->tlsPort);
    EXPECT_EQ(recorder.count("REPORT_USE_TLS"), 0u);
    EXPECT_EQ(session->tcpDataPorts().size(), relay->controlPorts.size());
    EXPECT_EQ(session->udpDataPorts(), relay->hopUdpPorts);
}

// A node that offers no UDP data port leaves nothing to probe: the session still becomes
// connected, and its flows' links then go over TLS.
TEST_F(HopSessionTest, NodeWithoutUdpDataPortsStillConnects)
{
    startRelay({"hop_announce=127.0.0.1="});
    startSession({chainOf("127.0.0.1", *relay)});
    ASSERT_TRUE(waitConnected()) << "state " << session->state();
    EXPECT_TRUE(session->udpDataPorts().empty());
    EXPECT_EQ(session->pickUdpDataPort(), 0);
    EXPECT_EQ(recorder.connectedCount(), 1u);
}

struct StreamCase {
    const char* name;
    int replySplit; // the node's answer comes in pieces of this many bytes (0: whole)
    // Kilobytes a second both ways, the upload budget spent when the stream starts (0: no limit):
    // the limiter holds scrambled pieces and writes them later, in the order they were scrambled.
    uint32_t limit = 0;
};

class HopSessionStream : public HopSessionTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(HopSessionStream, TcpFlowGoesThroughTheNodeScrambled)
{
    LogCapture capture;
    startRelay({"hop_reply_split=" + std::to_string(GetParam().replySplit)});
    startSession({chainOf("127.0.0.1", *relay)});
    ASSERT_TRUE(waitConnected());
    auto* limiter = kvproxy::Singleton<kvproxy::RateLimiterManager>::instance();
    if (GetParam().limit != 0) {
        limiter->setLimit(GetParam().limit, GetParam().limit);
        limiter->setTotalLimit(GetParam().limit);
    }
    TcpEchoServer echo;
    std::shared_ptr<RecordingSession> flow;
    std::shared_ptr<kvproxy::OutputTransportBase> tunnel = openFlow(6, echo.port(), 40000, flow);
    ASSERT_TRUE(tunnel);
    auto hopTunnel = std::dynamic_pointer_cast<kvproxy::HopTunnelTcp>(tunnel);
    ASSERT_TRUE(hopTunnel);
    EXPECT_EQ(hopTunnel->option().getField8().size(), 8u);
    ASSERT_TRUE(waitFor([&] { return hopTunnel->isRegistered(); })) << relay->command("counters");
    if (GetParam().limit != 0) {
        limiter->upload()->consume(kvproxy::RateLimiterManager::kCapacityBytes);
    }
    std::vector<uint8_t> data(200000);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 7);
    }
    // Sent in pieces the tunnel takes as it can; nothing is refused once it is registered.
    for (size_t at = 0; at < data.size();) {
        const size_t n = std::min<size_t>(1400, data.size() - at);
        const size_t taken = tunnel->sendMsg(bufferOf({data.begin() + at, data.begin() + at + n}), nullptr);
        ASSERT_EQ(taken, n);
        at += n;
        if (GetParam().limit != 0) {
            // The budget grows between pieces while earlier ones still wait for it: a later piece
            // must not pass them.
            io->run_for(std::chrono::milliseconds(1));
        } else {
            io->poll();
        }
    }
    ASSERT_TRUE(waitFor([&] { return flow->received.size() >= data.size(); }));
    EXPECT_TRUE(flow->received == data) << "the stream came back changed";
    EXPECT_EQ(relay->counter("hop_streams"), 1);
    EXPECT_EQ(relay->counter("hop_scrambled_streams"), 1);
    if (GetParam().replySplit == 2) {
        EXPECT_TRUE(capture.contains("invaild tcp header length:2")) << "the short first piece is not logged";
    }
    tunnel->close();
    limiter->clear();
    // The tunnel's end reports how far each direction's scrambling went.
    hopTunnel.reset();
    tunnel.reset();
    EXPECT_TRUE(waitFor([&] { return capture.contains("m_scrambleSentPos: 200000, m_scrambleRecvPos: 200000"); }))
        << capture.text().substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(Relay, HopSessionStream,
                         ::testing::Values(StreamCase{"AnswerWhole", 0},
                                           // The first piece is shorter than the answer's header.
                                           StreamCase{"AnswerInPieces", 2},
                                           // Pieces of 1400 bytes a millisecond at 1 MB/s: most wait
                                           // for the budget, which grows while they wait.
                                           StreamCase{"UnderTheUploadLimit", 0, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HopSessionTest, UdpOverTwoLinksDeliversEachAnswerOnce)
{
    startRelay({}, {"--bind", "0.0.0.0", "--hop-addresses", "127.0.0.1,127.0.0.2"});
    const std::vector<kvproxy::LinkPath> chains = {chainOf("127.0.0.1", *relay), chainOf("127.0.0.2", *relay)};
    startSession(chains);
    ASSERT_TRUE(waitConnected());
    // The second chain is served by an extra link, which logs in on its own.
    ASSERT_EQ(session->linkSessions().size(), 1u);
    const auto link = *session->linkSessions().begin();
    ASSERT_TRUE(waitFor([&] { return link->isConnected(); })) << relay->command("counters");
    EXPECT_GE(relay->counter("hop_logins"), 2);
    EXPECT_GE(relay->counter("hop_token_logins"), 1);
    // The link's login names the main session's connect id, the one the relay gave the main login.
    EXPECT_EQ(relay->counter("hop_link_logins_main_id"), 1);
    EXPECT_EQ(relay->counter("hop_link_logins_unknown_id"), 0);

    UdpEchoServer echo;
    std::shared_ptr<RecordingSession> flow;
    std::shared_ptr<kvproxy::OutputTransportBase> tunnel = openFlow(17, echo.port(), 40001, flow);
    ASSERT_TRUE(tunnel);
    ASSERT_TRUE(waitFor([&] { return flow->inputStarts == 1; })) << relay->command("counters");
    const int kDatagrams = 50;
    for (int i = 0; i < kDatagrams; ++i) {
        // Every tenth one is larger than a fragment and goes out in pieces.
        std::vector<uint8_t> payload(i % 10 == 0 ? 3000 : 100, static_cast<uint8_t>(i));
        EXPECT_EQ(tunnel->sendMsg(bufferOf(payload), nullptr), payload.size());
    }
    ASSERT_TRUE(waitFor([&] { return flow->deliveries.size() >= static_cast<size_t>(kDatagrams); }));
    // Both links carried every datagram; the node kept one copy and answered on both links.
    ASSERT_TRUE(waitFor([&] { return relay->counter("hop_datagrams_out") >= 2 * kDatagrams; }));
    io->run_for(std::chrono::milliseconds(200));
    EXPECT_EQ(flow->deliveries.size(), static_cast<size_t>(kDatagrams));
    EXPECT_EQ(relay->counter("hop_datagrams_in"), kDatagrams);
    EXPECT_EQ(echo.datagrams(), kDatagrams);
    size_t total = 0;
    for (const auto& delivery : flow->deliveries) {
        total += delivery.bytes.size();
        ASSERT_TRUE(delivery.source);
        EXPECT_EQ(delivery.source->port(), echo.port());
    }
    EXPECT_EQ(total, 5u * 3000 + 45u * 100);
    tunnel->close();
}

// A DNS flow over two chains whose nodes differ: the first node masquerades DNS on a port of its
// own, the second does not. Each chain's record is filled from the flow's own destination, so the
// second still names the DNS destination (a rewrite for one node is no rewrite for the next),
// and the flow's datagrams reach the first node's masquerade port.
TEST_F(HopSessionTest, DnsFlowOverTwoChainsKeepsEachNodesOwnDestination)
{
    UdpEchoServer masquerade;
    startRelay({"hop_no_masq=127.0.0.2"}, {"--bind", "0.0.0.0", "--hop-addresses", "127.0.0.1,127.0.0.2",
                                           "--hop-dns-masq-port", std::to_string(masquerade.port())});
    startSession({chainOf("127.0.0.1", *relay), chainOf("127.0.0.2", *relay)});
    ASSERT_TRUE(waitConnected());
    const auto link = *session->linkSessions().begin();
    ASSERT_TRUE(waitFor([&] { return link->isConnected(); })) << relay->command("counters");

    std::shared_ptr<RecordingSession> flow;
    std::shared_ptr<kvproxy::OutputTransportBase> tunnel = openFlow(17, 53, 40030, flow);
    ASSERT_TRUE(tunnel);
    ASSERT_TRUE(waitFor([&] { return flow->inputStarts == 1; })) << relay->command("counters");
    EXPECT_EQ(relay->counter("hop_dns_links"), 1) << "the second chain's record lost its destination";
    const std::vector<uint8_t> query(30, 0x35);
    ASSERT_EQ(tunnel->sendMsg(bufferOf(query), nullptr), query.size());
    ASSERT_TRUE(waitFor([&] { return flow->deliveries.size() == 1; })) << relay->command("counters");
    EXPECT_EQ(flow->deliveries.front().bytes, query);
    EXPECT_EQ(masquerade.datagrams(), 1);
    tunnel->close();
}

// A game with KCP on asks the node for KCP in each UDP flow's link until the duplication handler
// has seen the link stable for longer than its deadline; flows opened after that ask for none.
TEST_F(HopSessionTest, UdpFlowsAskForKcpOnlyUntilTheLinkIsStable)
{
    startRelay();
    auto* config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
    config->m_enableKcp = true;
    config->m_kcpAliveDeadline = 30;
    uint32_t now = 1000;
    kvproxy::ProcessingHandlerManager operations;
    auto handler = std::make_unique<kvproxy::DupProcessingHandler>([&now] { return now; });
    handler->addRuler(2, true, false, 10.0F, 5.0F);
    operations.registerHandler("dup", handler.release());
    const std::string stableSample = R"({"operations":[{"type":"dup","value":{"delayVariance":1,"lostRate":0}}]})";
    startSession({chainOf("127.0.0.1", *relay)});
    ASSERT_TRUE(waitConnected());

    UdpEchoServer echo;
    operations.handleOperations(stableSample, 2);
    std::shared_ptr<RecordingSession> early;
    std::shared_ptr<kvproxy::OutputTransportBase> first = openFlow(17, echo.port(), 40050, early);
    ASSERT_TRUE(first);
    ASSERT_TRUE(waitFor([&] { return relay->counter("hop_links") >= 1; })) << relay->command("counters");
    EXPECT_EQ(relay->counter("hop_kcp_links"), 1) << "a flow of a game with KCP on asked for none";

    now += 31; // stable for longer than the deadline
    operations.handleOperations(stableSample, 2);
    std::shared_ptr<RecordingSession> late;
    std::shared_ptr<kvproxy::OutputTransportBase> second = openFlow(17, echo.port(), 40051, late);
    ASSERT_TRUE(second);
    ASSERT_TRUE(waitFor([&] { return relay->counter("hop_links") >= 2; })) << relay->command("counters");
    EXPECT_EQ(relay->counter("hop_kcp_links"), 1) << "a flow opened on a stable link asked for KCP";
    first->close();
    second->close();
}

// A game that enables the multiplexed UDP tunnel: once the session has measured its MTU it
// registers, the tunnel opens its pooled connections to the node, and the links of later flows
// travel over them, many flows over few connections.
TEST_F(HopSessionTest, MultiplexedTunnelCarriesManyFlowsOverFewConnections)
{
    startRelay();
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_enableUdpTunnel = true;
    startSession({chainOf("127.0.0.1", *relay)});
    ASSERT_TRUE(waitConnected());
    const std::string guid = session->guid();
    std::shared_ptr<kvproxy::UdpTunnel> tunnel = kvproxy::UdpTunnel::instance();
    // The pool opens 3 connections at once and ramps up from there.
    ASSERT_TRUE(waitFor([&] { return tunnel->connectionCount(guid, "127.0.0.1") >= 3; })) << relay->command("counters");

    UdpEchoServer echo;
    const int kFlows = 12;
    std::vector<std::shared_ptr<RecordingSession>> flows;
    std::vector<std::shared_ptr<kvproxy::OutputTransportBase>> outputs;
    for (int i = 0; i < kFlows; ++i) {
        std::shared_ptr<RecordingSession> flow;
        std::shared_ptr<kvproxy::OutputTransportBase> output =
            openFlow(17, echo.port(), static_cast<uint16_t>(41000 + i), flow);
        ASSERT_TRUE(output);
        flows.push_back(flow);
        outputs.push_back(output);
    }
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(flows.begin(), flows.end(), [](const auto& f) { return f->inputStarts == 1; });
    })) << relay->command("counters");
    for (int round = 0; round < 5; ++round) {
        for (const auto& output : outputs) {
            std::vector<uint8_t> payload(80, static_cast<uint8_t>(round));
            ASSERT_EQ(output->sendMsg(bufferOf(payload), nullptr), payload.size());
        }
        io->run_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(flows.begin(), flows.end(), [](const auto& f) { return f->deliveries.size() == 5; });
    })) << relay->command("counters");
    EXPECT_EQ(relay->counter("mux_clients"), kFlows);
    EXPECT_GE(relay->counter("mux_connections"), 3);
    EXPECT_LE(relay->counter("mux_connections"), 10);
    EXPECT_GT(relay->counter("mux_keepalives"), 0);
    for (const auto& output : outputs) {
        output->close();
    }
    // A registration succeeds only where something was registered: with no chain through this
    // session's node there is nothing to register.
    EXPECT_TRUE(session->registerUdpTunnel());
    session->setNodeEntries({chainOf("127.0.0.9", *relay)});
    EXPECT_FALSE(session->registerUdpTunnel());
    // The tunnel is process-wide: while another user holds it, this session's stop lets go of its
    // share only; the last user's release stops it.
    kvproxy::UdpTunnel::addUser();
    session->stop();
    EXPECT_TRUE(tunnel->running()) << "the stop tore down a tunnel that another session uses";
    kvproxy::UdpTunnel::releaseUser();
    EXPECT_FALSE(tunnel->running());
}

// A node that refuses the multiplexed tunnel's negotiations: the tunnel has no connection to
// offer, and the game's UDP flows go over links of their own.
TEST_F(HopSessionTest, RefusedMultiplexedTunnelLeavesFlowsOnTheirOwnLinks)
{
    startRelay({"hop_refuse_mux=1"});
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_enableUdpTunnel = true;
    startSession({chainOf("127.0.0.1", *relay)});
    ASSERT_TRUE(waitConnected());
    ASSERT_TRUE(waitFor([&] { return relay->counter("mux_refused") >= 1; })) << relay->command("counters");

    UdpEchoServer echo;
    std::shared_ptr<RecordingSession> flow;
    std::shared_ptr<kvproxy::OutputTransportBase> output = openFlow(17, echo.port(), 41100, flow);
    ASSERT_TRUE(output);
    ASSERT_TRUE(waitFor([&] { return flow->inputStarts == 1; })) << relay->command("counters");
    const std::vector<uint8_t> payload(80, 0x5A);
    ASSERT_EQ(output->sendMsg(bufferOf(payload), nullptr), payload.size());
    ASSERT_TRUE(waitFor([&] { return flow->deliveries.size() == 1; })) << relay->command("counters");
    EXPECT_EQ(flow->deliveries.front().bytes, payload);
    EXPECT_EQ(relay->counter("mux_connections"), 0);
    EXPECT_EQ(relay->counter("mux_clients"), 0);
    output->close();
}

// The probe of the path MTU and the extra links report their MTU to the game's session, which
// they must not keep alive: a session its owner drops while they run is gone at once, and an
// extra link's result that comes afterwards reaches nothing. The relay leaves the probes
// unanswered, so every MTU detection ends by running out of probes, after the drop.
TEST_F(HopSessionTest, MtuResultsAfterTheSessionIsDroppedReachNothing)
{
    LogCapture capture;
    startRelay({"hop_mtu_mute=1"}, {"--bind", "0.0.0.0", "--hop-addresses", "127.0.0.1,127.0.0.2"});
    startSession({chainOf("127.0.0.1", *relay), chainOf("127.0.0.2", *relay)});
    ASSERT_TRUE(waitConnected());
    ASSERT_EQ(session->linkSessions().size(), 1u);
    std::shared_ptr<kvproxy::MultiLinkControlSession> link = *session->linkSessions().begin();
    ASSERT_TRUE(waitFor([&] { return link->isConnected(); })) << relay->command("counters");
    capture.clear();
    std::weak_ptr<HopControlSession> weak = session;
    session.reset();
    EXPECT_TRUE(weak.expired()) << "the session's MTU probe or its extra link keeps it alive";
    const auto linkResult = [&] {
        for (const std::string& message : capture.messages()) {
            if (message.rfind("mtu detection:", 0) == 0) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(waitFor(linkResult)) << capture.text();
    EXPECT_FALSE(capture.contains("hop mtu detection:")) << "a result reached the dropped session";
    link->stop();
    std::weak_ptr<kvproxy::MultiLinkControlSession> weakLink = link;
    link.reset();
    EXPECT_TRUE(runUntil(*io, [&] { return weakLink.expired(); }));
}

// A hop session whose MTU results the test hands in, as its path probe and its extra links
// report theirs; its own path probe does not run.
class ResultFedSession : public HopControlSession {
public:
    using HopControlSession::HopControlSession;
    void report(uint16_t mtu) { onMtuDetected(mtu); }

protected:
    void startMtuDetection() override {}
};

struct MtuCase {
    const char* name;
    bool udpTunnel; // the game enables the multiplexed UDP tunnel
    std::vector<uint16_t> results;
    std::vector<uint16_t> mtus; // what a tunnel made after each result is cut to
};

class HopSessionMtu : public HopSessionTest, public ::testing::WithParamInterface<MtuCase> {};

// Results of several links arrive in any order: the session keeps the smallest, and each tunnel
// made afterwards cuts its datagrams to it. Before any result the game's own MTU holds.
TEST_P(HopSessionMtu, LaterTunnelsTakeTheSmallestResult)
{
    const MtuCase& c = GetParam();
    ASSERT_EQ(c.results.size(), c.mtus.size());
    startRelay();
    auto* config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
    config->m_mtu = 1450;
    config->m_enableUdpTunnel = c.udpTunnel;
    startSession<ResultFedSession>({chainOf("127.0.0.1", *relay)});
    ASSERT_TRUE(waitConnected());
    auto fed = std::static_pointer_cast<ResultFedSession>(session);
    UdpEchoServer echo;
    uint16_t localPort = 42000;
    const auto tunnelMtu = [&] {
        std::shared_ptr<RecordingSession> flow;
        auto tunnel =
            std::dynamic_pointer_cast<kvproxy::MultiLinkTunnelUdp>(openFlow(17, echo.port(), localPort++, flow));
        if (!tunnel) {
            return 0;
        }
        const uint32_t mtu = tunnel->fragmentPayloadSize() + static_cast<uint32_t>(kvproxy::hop::kFragmentHeaderSize);
        tunnel->close();
        return static_cast<int>(mtu);
    };
    EXPECT_EQ(tunnelMtu(), 1450) << "no result yet";
    for (size_t i = 0; i < c.results.size(); ++i) {
        fed->report(c.results[i]);
        EXPECT_EQ(tunnelMtu(), c.mtus[i]) << "after result " << c.results[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Results, HopSessionMtu,
    ::testing::Values(MtuCase{"SmallestOfThree", false, {1400, 1380, 1390}, {1400, 1380, 1380}},
                      MtuCase{"NarrowLinkFirst", false, {500, 1400, 1400}, {500, 500, 500}},
                      // The multiplexed tunnel's own header takes two bytes of every smaller result;
                      // a result not below the kept value is ignored.
                      MtuCase{"UdpTunnelTakesTwoBytes", true, {1400, 1399, 1398, 1397}, {1398, 1398, 1398, 1395}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CutCase {
    const char* name;
    bool hopGone; // the second link's path ends (its hop exits) rather than losing every datagram
};

class HopSessionLinkCut : public HopSessionTest, public ::testing::WithParamInterface<CutCase> {};

// Two chains, the second one's datagrams through a hop of the test's own: when that path stops
// carrying anything mid-stream, the first link still brings every answer and a TCP download over
// the main node completes.
TEST_P(HopSessionLinkCut, TheOtherLinkCarriesTheFlow)
{
    startRelay({}, {"--bind", "0.0.0.0", "--hop-addresses", "127.0.0.1,127.0.0.2"});
    ImpairSettings settings;
    settings.address = "127.0.0.2";
    auto hop = std::make_unique<ImpairHop>(relay->hopUdpPorts[0], settings);
    ASSERT_EQ(relay->command("set hop_announce 127.0.0.2=" + std::to_string(hop->port())), "ok");
    startSession({chainOf("127.0.0.1", *relay), chainOf("127.0.0.2", *relay)});
    ASSERT_TRUE(waitConnected());
    const auto link = *session->linkSessions().begin();
    ASSERT_TRUE(waitFor([&] { return link->isConnected(); })) << relay->command("counters");
    EXPECT_EQ(link->udpDataPorts(), std::vector<uint16_t>{hop->port()});

    UdpEchoServer echo;
    std::shared_ptr<RecordingSession> flow;
    std::shared_ptr<kvproxy::OutputTransportBase> tunnel = openFlow(17, echo.port(), 40002, flow);
    ASSERT_TRUE(tunnel);
    ASSERT_TRUE(waitFor([&] { return flow->inputStarts == 1; })) << relay->command("counters");
    TcpEchoServer download;
    std::shared_ptr<RecordingSession> stream;
    std::shared_ptr<kvproxy::OutputTransportBase> tcp = openFlow(6, download.port(), 40003, stream);
    ASSERT_TRUE(tcp);
    ASSERT_TRUE(waitFor([&] { return std::static_pointer_cast<kvproxy::HopTunnelTcp>(tcp)->isRegistered(); }));

    const int kDatagrams = 200;
    const std::vector<uint8_t> chunk(1000, 0x33);
    size_t sentBytes = 0;
    for (int i = 0; i < kDatagrams; ++i) {
        if (i == kDatagrams / 2) {
            // The second path stops carrying anything, in the middle of the stream.
            if (GetParam().hopGone) {
                hop.reset();
            } else {
                ASSERT_TRUE(hop->set("loss", 1.0));
            }
        }
        std::vector<uint8_t> payload(64, static_cast<uint8_t>(i));
        ASSERT_EQ(tunnel->sendMsg(bufferOf(payload), nullptr), payload.size());
        if (tcp->sendMsg(bufferOf(chunk), nullptr) == chunk.size()) {
            sentBytes += chunk.size();
        }
        io->run_for(std::chrono::milliseconds(5));
    }
    // Nothing of the UDP stream is lost: every datagram went on both links, and the first one
    // carries all of them.
    ASSERT_TRUE(waitFor([&] { return flow->deliveries.size() >= static_cast<size_t>(kDatagrams); }))
        << flow->deliveries.size() << " of " << kDatagrams << ", relay: " << relay->command("counters");
    EXPECT_EQ(flow->deliveries.size(), static_cast<size_t>(kDatagrams));
    ASSERT_TRUE(waitFor([&] { return stream->received.size() >= sentBytes; }));
    EXPECT_EQ(stream->received.size(), sentBytes);
    if (!GetParam().hopGone) {
        EXPECT_GT(hop->counter("up_dropped"), 0);
    }
    tunnel->close();
    tcp->close();
}

INSTANTIATE_TEST_SUITE_P(Paths, HopSessionLinkCut,
                         ::testing::Values(CutCase{"AllLost", false}, CutCase{"HopGone", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvtest
