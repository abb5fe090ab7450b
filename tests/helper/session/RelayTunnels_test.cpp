// The relay tunnels end to end: a control session logs in to the test relay (tests/relay, written
// apart from our codecs; it accepts only the session ids it handed out), and the flows it makes
// through the installed tunnel maker carry TCP (plain, scrambled, inside TLS; replies cut in
// pieces), UDP (datagrams larger than the MTU, DNS through the relay's DNS port) and ICMP to
// servers behind the relay byte for byte; a client's half-close keeps the answer (inside TLS too,
// where the end cannot be passed on), and a server's keeps the client's upload; the relay's close
// ends a flow; a relay restart ends the flows, and after the new login new flows work again.
#include <gtest/gtest.h>

#include <poll.h>

#include <numeric>
#include <ostream>

#include <rapidjson/document.h>

#include "client/BufferManager.h"
#include "client/LocalDivertReader.h"
#include "helper/session/FlowSessionPeers.h"
#include "helper/session/RecordingSession.h"
#include "helper/session/SessionPeers.h"
#include "session/RelayDatagramTunnel.h"
#include "session/RelayTunnels.h"
#include "session/TunnelTcp.h"
#include "support/EchoServers.h"

namespace kvtest {

namespace {

using kvproxy::ControlSession;
using kvproxy::EndPointAdapter;

constexpr uint32_t kLoopback = 0x7F000001;

std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
    }
    return bytes;
}

// The relay tunnels without the path-MTU probe: these tests fix the MTU their flows announce, and
// count the relay's flows and registrations (RelayMeasurements_test covers the probe).
class TunnelsWithoutMtuProbe : public kvproxy::TunnelFactory {
public:
    std::shared_ptr<kvproxy::OutputTransportBase> open(const kvproxy::TunnelRequest& request) override
    {
        return m_tunnels.open(request);
    }
    std::shared_ptr<kvproxy::MtuProbeSession> startMtuDetection(const kvproxy::TunnelRequest&,
                                                                std::function<void(uint16_t)>) override
    {
        return nullptr;
    }

private:
    kvproxy::RelayTunnels m_tunnels;
};

class RelayTunnelsTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        flows.clear();
        for (auto& output : outputs) {
            output->close();
        }
        outputs.clear();
        if (session) {
            session->stop();
            io->restart();
            io->run_for(std::chrono::milliseconds(50));
        }
        kvproxy::installControlSettings(kvproxy::ControlSettings());
        // Later tests of the process bind nothing and name no tunnel.
        auto* config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
        config->m_localaddress.clear();
        config->m_loginTunId.clear();
    }

    // A relay, and a session of game 2 logged in to it with the relay tunnels installed.
    void goOnline(std::vector<std::string> switches = {}, uint16_t mtu = 1500, uint32_t confuse = 0,
                  bool forceTls = false, std::vector<std::string> extraArgs = {})
    {
        configureClient();
        auto* config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
        if (!localAddress.empty()) {
            takeLocalAddressOver(localAddress);
        }
        config->m_loginTunId = tunnelName;
        config->addGameConfig(2);
        config->getGameConfig(2).m_mtu = mtu;
        config->getGameConfig(2).m_confuse = confuse;
        config->m_forceUseTls = forceTls;
        switches.push_back("known_sessions=1");
        TestRelayOptions options = relayOptions(std::move(switches));
        options.extraArgs = std::move(extraArgs);
        relay = std::make_unique<TestRelay>(std::move(options));
        kvproxy::installControlSettings(relaySettings(*relay, std::make_shared<TunnelsWithoutMtuProbe>()));
        session = std::make_shared<ControlSession>(&recorder, io, 2, 0);
        session->start("127.0.0.1", {});
        ASSERT_TRUE(waitOnline());
    }

    // The divert configuration's local server section read in client mode 8, as the engine's
    // start of divert reads it.
    static void takeLocalAddressOver(const std::string& address)
    {
        auto* config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
        const uint32_t mode = config->m_mode;
        config->m_mode = 8;
        rapidjson::Document divert;
        divert.Parse((R"({"local":{"server":{"localaddress":")" + address + R"("}}})").c_str());
        kvproxy::parseLocalDivert(divert, kvproxy::NetworkQueries{});
        config->m_mode = mode;
    }

    bool waitFor(const std::function<bool()>& done) { return runUntil(*io, done); }
    bool waitOnline()
    {
        return waitFor([&] { return session->state() == ControlSession::kOnline; });
    }

    // A flow of `protocol` (6, 17, 1) to `address:port` through the session, bound to a recording
    // flow session; null when the session made no tunnel.
    std::shared_ptr<RecordingSession> openFlow(uint8_t protocol, uint32_t address, uint16_t port)
    {
        EndPointAdapter first(address, port, protocol, "tunnel", 0, 0);
        first.setGameId(2);
        EndPointAdapter second(0x0A000002, 40000, protocol, "tunnel", 0, 0);
        std::shared_ptr<kvproxy::OutputTransportBase> output = protocol == 6 ? session->createTcpSession(first, second)
                                                               : protocol == 17
                                                                   ? session->createUdpSession(first, second)
                                                                   : session->createIcmpSession(first, second);
        if (!output) {
            return nullptr;
        }
        auto flow = std::make_shared<RecordingSession>();
        flow->output = output;
        output->setSession(flow);
        flows.push_back(flow);
        outputs.push_back(output);
        return flow;
    }

    // Sends `bytes` up a stream flow in pieces of `piece` bytes, as the flow session would.
    void sendStream(RecordingSession& flow, const std::vector<uint8_t>& bytes, size_t piece)
    {
        for (size_t at = 0; at < bytes.size(); at += piece) {
            const size_t n = std::min(piece, bytes.size() - at);
            const std::vector<uint8_t> chunk(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                             bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
            ASSERT_EQ(flow.output.lock()->sendMsg(bufferOf(chunk), nullptr), n);
        }
    }

    // Hands `bytes` to a flow session's output in pieces of 1000 bytes, as its client side would.
    void uploadThrough(kvproxy::FlowSession& flow, const std::vector<uint8_t>& bytes)
    {
        for (size_t at = 0; at < bytes.size(); at += 1000) {
            const size_t n = std::min<size_t>(1000, bytes.size() - at);
            const std::vector<uint8_t> chunk(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                             bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
            ASSERT_EQ(flow.sendToOutput(bufferOf(chunk), nullptr), chunk.size());
        }
    }

    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    ReportRecorder recorder;
    std::string localAddress; // taken over from a divert configuration when not empty
    std::string tunnelName;   // the start configuration's "client"."tunId"
    std::unique_ptr<TestRelay> relay;
    std::shared_ptr<ControlSession> session;
    std::vector<std::shared_ptr<RecordingSession>> flows;
    std::vector<std::shared_ptr<kvproxy::OutputTransportBase>> outputs;
};

struct StreamCase {
    const char* name;
    std::vector<std::string> switches;
    uint32_t confuse; // bit 0: the flow's stream is scrambled
    bool forceTls;
    const char* counter;
};

class TcpFlowThroughRelay : public RelayTunnelsTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(TcpFlowThroughRelay, CarriesTheStreamByteForByte)
{
    const StreamCase& c = GetParam();
    goOnline(c.switches, 1500, c.confuse, c.forceTls);
    TcpEchoServer target("greeting");
    auto flow = openFlow(6, kLoopback, target.port());
    ASSERT_TRUE(flow);
    // Nothing is taken before the relay's reply.
    EXPECT_EQ(flow->output.lock()->sendMsg(bufferOf({1, 2, 3}), nullptr), 0u);
    ASSERT_TRUE(waitFor([&] { return flow->inputStarts > 0; }));

    const std::vector<uint8_t> sent = pattern(100000, 7);
    sendStream(*flow, sent, 1400);
    const std::string greeting = "greeting";
    std::vector<uint8_t> expected(greeting.begin(), greeting.end());
    expected.insert(expected.end(), sent.begin(), sent.end());
    ASSERT_TRUE(waitFor([&] { return flow->received.size() >= expected.size() || flow->cancels > 0; }));
    EXPECT_EQ(flow->cancels, 0);
    EXPECT_EQ(flow->received, expected);
    EXPECT_EQ(std::accumulate(flow->sentTotals.begin(), flow->sentTotals.end(), size_t{0}), sent.size());
    EXPECT_EQ(relay->counter(c.counter), 1);
    EXPECT_EQ(relay->counter("tunnel_bytes_up"), static_cast<int64_t>(sent.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TcpFlowThroughRelay,
    ::testing::Values(StreamCase{"plain", {}, 0, false, "tcp_tunnels"},
                      StreamCase{"scrambled_reply_byte_by_byte", {"reply_split=1"}, 1, false, "tcp_tunnels"},
                      StreamCase{"scrambled_data_behind_the_reply", {"reply_with_data=1"}, 1, false, "tcp_tunnels"},
                      StreamCase{"tls_reply_in_pieces", {"reply_split=3"}, 1, true, "tls_tunnels"}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// A local address taken over from the divert configuration is where the session's traffic leaves
// from: the relay sees the port probes (TCP on the control and data ports, UDP on the data ports),
// the control channel and the TCP and UDP tunnels come from it, and nothing from another address
// of the machine. The login names the start configuration's tunnel.
TEST_F(RelayTunnelsTest, EverySocketOfTheSessionLeavesFromTheConfiguredLocalAddress)
{
    localAddress = "127.0.0.2"; // a loopback address of its own: the relay listens on 127.0.0.1
    tunnelName = "utun9";
    goOnline();
    TcpEchoServer tcpTarget("hello");
    UdpEchoServer udpTarget;
    auto tcp = openFlow(6, kLoopback, tcpTarget.port());
    auto udp = openFlow(17, kLoopback, udpTarget.port());
    ASSERT_TRUE(tcp && udp);
    ASSERT_TRUE(waitFor([&] { return tcp->inputStarts > 0 && udp->inputStarts > 0; }));
    ASSERT_GT(udp->output.lock()->sendMsg(bufferOf(pattern(10, 1)), nullptr), 0u);
    ASSERT_TRUE(waitFor([&] { return !udp->deliveries.empty(); }));
    // The data-port probe may still be under way after the login: wait for its first datagram,
    // wherever it comes from.
    ASSERT_TRUE(waitFor([&] {
        return relay->counter("udp_probe_datagrams_from_127.0.0.2") +
                   relay->counter("udp_probe_datagrams_from_127.0.0.1") >
               0;
    }));
    for (const char* kind : {"control_from_", "tcp_probe_connections_from_", "udp_probe_datagrams_from_",
                             "udp_tunnel_datagrams_from_", "stream_tunnels_from_"}) {
        EXPECT_GT(relay->counter(std::string(kind) + "127.0.0.2"), 0) << kind;
        EXPECT_EQ(relay->counter(std::string(kind) + "127.0.0.1"), 0) << kind;
    }
    EXPECT_NE(relay->command("login").find(R"("tunnel_name": "utun9")"), std::string::npos) << relay->command("login");
}

TEST_F(RelayTunnelsTest, ARefusedTcpFlowEndsItsSession)
{
    goOnline({"refuse_tunnels=1"});
    auto flow = openFlow(6, kLoopback, 9);
    ASSERT_TRUE(flow);
    ASSERT_TRUE(waitFor([&] { return flow->aborts > 0; })) << "a refused flow is reset, not ended";
    EXPECT_EQ(flow->cancels, 0);
    EXPECT_EQ(flow->inputStarts, 0);
    EXPECT_EQ(flow->output.lock()->sendMsg(bufferOf({1}), nullptr), 0u);
}

TEST_F(RelayTunnelsTest, UdpDatagramsLargerThanTheMtuTravelWholeBothWays)
{
    goOnline({"ignore_registrations=1"}, 500);
    UdpEchoServer target;
    auto flow = openFlow(17, kLoopback, target.port());
    ASSERT_TRUE(flow);
    EXPECT_EQ(flow->output.lock()->sendMsg(bufferOf({1}), nullptr), 0u); // not registered yet
    // The first connect frame goes unanswered: the tunnel repeats it.
    ASSERT_TRUE(waitFor([&] { return flow->inputStarts > 0; }));
    EXPECT_EQ(relay->counter("udp_registrations_ignored"), 1);

    const std::vector<size_t> sizes = {1, 500, 501, 3000, 8000};
    for (size_t i = 0; i < sizes.size(); ++i) {
        const size_t size = sizes[i];
        ASSERT_GT(flow->output.lock()->sendMsg(bufferOf(pattern(size, static_cast<uint8_t>(size))), nullptr), 0u)
            << size;
        ASSERT_TRUE(waitFor([&] { return flow->deliveries.size() == i + 1; })) << size;
        EXPECT_EQ(flow->deliveries.back().bytes, pattern(size, static_cast<uint8_t>(size))) << size;
        EXPECT_EQ(flow->deliveries.back().source->port(), target.port());
        EXPECT_EQ(flow->deliveries.back().divertType, "tunnel");
    }
    EXPECT_EQ(relay->counter("udp_reassembled"), 3);
    EXPECT_EQ(relay->counter("udp_group_repeated"), 0) << "each fragmented datagram has a group number of its own";
    EXPECT_EQ(relay->counter("udp_fragments_out"), 2 + 6 + 16);
}

TEST_F(RelayTunnelsTest, DnsOfAUdpFlowGoesThroughTheRelaysDnsPortAndComesBackFromPort53)
{
    UdpEchoServer resolver;
    goOnline({}, 1500, 0, false,
             {"--dns-masq-port", "5353", "--dns-target", "127.0.0.1:" + std::to_string(resolver.port())});
    UdpEchoServer target;
    auto flow = openFlow(17, kLoopback, target.port());
    ASSERT_TRUE(flow);
    ASSERT_TRUE(waitFor([&] { return flow->inputStarts > 0; }));
    auto dns = std::make_shared<EndPointAdapter>(0x08080808, 53, 17, "hk-game", 0, 0);
    const std::vector<uint8_t> query = pattern(40, 3);
    ASSERT_GT(flow->output.lock()->sendMsg(bufferOf(query), dns), 0u);
    ASSERT_TRUE(waitFor([&] { return !flow->deliveries.empty(); }));
    EXPECT_EQ(flow->deliveries.back().bytes, query);
    EXPECT_EQ(flow->deliveries.back().source->port(), 53);
    EXPECT_EQ(relay->command("dnstag"), "hk-game");
}

TEST_F(RelayTunnelsTest, IcmpEchoesLargerThanTheMtuComeBackAnswered)
{
    goOnline({}, 576);
    auto flow = openFlow(1, 0xC0000201, 0);
    ASSERT_TRUE(flow);
    ASSERT_TRUE(waitFor([&] { return flow->inputStarts > 0; }));
    EXPECT_TRUE(flow->output.lock()->isConnected());
    for (size_t size : {size_t{64}, size_t{2000}}) {
        std::vector<uint8_t> echo = pattern(size, 9);
        echo[0] = 8; // echo request
        echo[1] = 0;
        echo[2] = echo[3] = 0;
        const size_t before = flow->deliveries.size();
        ASSERT_GT(flow->output.lock()->sendMsg(bufferOf(echo), nullptr), 0u);
        ASSERT_TRUE(waitFor([&] { return flow->deliveries.size() > before; })) << size;
        const std::vector<uint8_t>& reply = flow->deliveries.back().bytes;
        ASSERT_EQ(reply.size(), size);
        EXPECT_EQ(reply[0], 0); // echo reply
        EXPECT_TRUE(std::equal(echo.begin() + 4, echo.end(), reply.begin() + 4));
    }
    EXPECT_EQ(relay->counter("icmp_echoes"), 2);
}

// Every datagram the reassembly takes, the largest UDP payload and the empty keep-alive among them,
// crosses each datagram tunnel kind whole both ways, and the flow stays up. The relay answers in
// fragments of the flow's MTU (records inside TLS), as a real path does.
struct DatagramSizeCase {
    const char* name;
    uint8_t protocol; // 17 or 1
    bool kcp;
    bool tls;
    std::vector<size_t> sizes;
};

class DatagramSizesThroughRelay : public RelayTunnelsTest, public ::testing::WithParamInterface<DatagramSizeCase> {};

TEST_P(DatagramSizesThroughRelay, CrossWholeBothWays)
{
    const DatagramSizeCase& c = GetParam();
    goOnline({}, 1500, 0, c.tls);
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->getGameConfig(2).m_enableKcp = c.kcp;
    UdpEchoServer target;
    const bool icmp = c.protocol == 1;
    auto flow = openFlow(c.protocol, icmp ? 0xC0000201 : kLoopback, icmp ? 0 : target.port());
    ASSERT_TRUE(flow);
    ASSERT_TRUE(waitFor([&] { return flow->inputStarts > 0; }));
    for (size_t i = 0; i < c.sizes.size(); ++i) {
        const size_t size = c.sizes[i];
        std::vector<uint8_t> sent = pattern(size, static_cast<uint8_t>(i + 1));
        if (icmp) {
            sent[0] = 8; // echo request
            sent[1] = sent[2] = sent[3] = 0;
        }
        ASSERT_GT(flow->output.lock()->sendMsg(bufferOf(sent), nullptr), 0u) << size;
        ASSERT_TRUE(waitFor([&] { return flow->deliveries.size() == i + 1 || flow->cancels > 0; })) << size;
        ASSERT_EQ(flow->cancels, 0) << size;
        const std::vector<uint8_t>& back = flow->deliveries.back().bytes;
        ASSERT_EQ(back.size(), size);
        if (icmp) {
            EXPECT_EQ(back[0], 0) << "echo reply";
            EXPECT_TRUE(std::equal(sent.begin() + 4, sent.end(), back.begin() + 4)) << size;
        } else {
            EXPECT_EQ(back, sent) << size;
            EXPECT_EQ(flow->deliveries.back().source->port(), target.port());
        }
    }
    EXPECT_EQ(flow->cancels + flow->aborts, 0);
    EXPECT_TRUE(flow->closedOutputs.empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, DatagramSizesThroughRelay,
                         ::testing::Values(DatagramSizeCase{"udp", 17, false, false, {0, 12000, 65507, 0}},
                                           DatagramSizeCase{"udp_kcp", 17, true, false, {0, 12000, 65507, 0}},
                                           DatagramSizeCase{"icmp", 1, false, false, {8, 12000, 65507}},
                                           DatagramSizeCase{"icmp_kcp", 1, true, false, {8, 12000, 65507}},
                                           DatagramSizeCase{"udp_in_tls", 17, false, true, {0, 12000, 65507, 0}},
                                           DatagramSizeCase{"icmp_in_tls", 1, false, true, {8, 12000, 65507}}),
                         [](const ::testing::TestParamInfo<DatagramSizeCase>& info) {
                             return std::string(info.param.name);
                         });

class TlsDatagramFlowThroughRelay : public RelayTunnelsTest,
                                    public ::testing::WithParamInterface<std::vector<std::string>> {};

// With TLS forced, UDP and ICMP flows travel as records inside TLS; the relay may cut its records
// anywhere and put records that are no datagram between them.
TEST_P(TlsDatagramFlowThroughRelay, UdpAndIcmpTravelAsRecordsInsideTls)
{
    goOnline(GetParam(), 1500, 0, true);
    UdpEchoServer target;
    auto udp = openFlow(17, kLoopback, target.port());
    auto icmp = openFlow(1, 0xC0000201, 0);
    ASSERT_TRUE(udp && icmp);
    EXPECT_EQ(udp->output.lock()->keyText(), "tls:");
    ASSERT_TRUE(waitFor([&] { return udp->inputStarts > 0 && icmp->inputStarts > 0; }));
    const std::vector<size_t> sizes = {1, 3000, 20000};
    for (size_t i = 0; i < sizes.size(); ++i) {
        // One record is written at a time: the next datagram waits for the answer to this one.
        ASSERT_GT(udp->output.lock()->sendMsg(bufferOf(pattern(sizes[i], 5)), nullptr), 0u);
        ASSERT_TRUE(waitFor([&] { return udp->deliveries.size() == i + 1; })) << sizes[i];
        EXPECT_EQ(udp->deliveries.back().bytes, pattern(sizes[i], 5));
        EXPECT_EQ(udp->deliveries.back().source->port(), target.port());
    }
    std::vector<uint8_t> echo = pattern(64, 9);
    echo[0] = 8;
    echo[1] = echo[2] = echo[3] = 0;
    ASSERT_GT(icmp->output.lock()->sendMsg(bufferOf(echo), nullptr), 0u);
    ASSERT_TRUE(waitFor([&] { return !icmp->deliveries.empty(); }));
    EXPECT_EQ(icmp->deliveries.back().bytes[0], 0);
    EXPECT_TRUE(std::equal(echo.begin() + 4, echo.end(), icmp->deliveries.back().bytes.begin() + 4));
    EXPECT_EQ(relay->counter("tls_tunnels"), 2);
    EXPECT_EQ(udp->cancels + icmp->cancels, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsDatagramFlowThroughRelay,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"record_split=3"},
                                           std::vector<std::string>{"junk_record=1"}));

TEST_F(RelayTunnelsTest, TheRelaysCloseEndsADatagramFlowAndOurCloseIsNoticed)
{
    goOnline();
    UdpEchoServer target;
    auto udp = openFlow(17, kLoopback, target.port());
    auto icmp = openFlow(1, 0xC0000201, 0);
    ASSERT_TRUE(udp && icmp);
    ASSERT_TRUE(waitFor([&] { return udp->inputStarts > 0 && icmp->inputStarts > 0; }));
    EXPECT_EQ(relay->command("closeflows"), "ok 2");
    ASSERT_TRUE(waitFor([&] { return !udp->closedOutputs.empty() && icmp->cancels > 0; }));
    EXPECT_EQ(udp->closedOutputs, std::vector<std::string>{"tunnel"});

    auto again = openFlow(17, kLoopback, target.port());
    ASSERT_TRUE(waitFor([&] { return again->inputStarts > 0; }));
    again->output.lock()->close();
    EXPECT_TRUE(waitFor([&] { return relay->counter("udp_close_notices") == 1; }));
}

// How the relay answers a UDP flow's registrations: a late accept or a lost frame (a slow or lossy
// link) only delays the flow, whose registration is sent again every second until accepted.
struct RegistrationCase {
    const char* name;
    std::vector<std::string> switches; // set at the relay's start: they meet the first registration
    const char* beforeSwitch;          // a switch set just before the flow moves to its new socket
    int lateAccepts;                   // accepts the relay sent late
    bool oneReregistration;            // the new socket's registration went out once (else: at least once)
};

void PrintTo(const RegistrationCase& c, std::ostream* out)
{
    *out << c.name;
}

class SwitchedUdpFlow : public RelayTunnelsTest, public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(SwitchedUdpFlow, ASwitchedUdpFlowRegistersAgainOnANewSocketWithItsId)
{
    const RegistrationCase& c = GetParam();
    goOnline(c.switches);
    UdpEchoServer target;
    auto flow = openFlow(17, kLoopback, target.port());
    ASSERT_TRUE(flow);
    ASSERT_TRUE(waitFor([&] { return flow->inputStarts == 1; }));
    auto tunnel = std::dynamic_pointer_cast<kvproxy::TunnelUdp>(flow->output.lock());
    ASSERT_TRUE(tunnel);
    const uint32_t id = tunnel->assignedId();
    const std::string before = tunnel->keyText();
    if (c.beforeSwitch[0] != '\0') {
        ASSERT_EQ(relay->command(std::string("set ") + c.beforeSwitch), "ok");
    }
    tunnel->switchBasicFlow(true);
    EXPECT_EQ(tunnel->sendMsg(bufferOf({1}), nullptr), 0u); // not registered until the accept
    ASSERT_TRUE(waitFor([&] { return flow->inputStarts == 2; }));
    EXPECT_NE(tunnel->keyText(), before);
    EXPECT_EQ(tunnel->assignedId(), id);
    // A late accept that comes after the flow is registered changes nothing.
    ASSERT_TRUE(waitFor([&] { return relay->counter("udp_accepts_late") == c.lateAccepts; }));
    if (c.oneReregistration) {
        EXPECT_EQ(relay->counter("udp_reregistrations"), 1);
    } else {
        EXPECT_GE(relay->counter("udp_reregistrations"), 1);
    }
    ASSERT_GT(tunnel->sendMsg(bufferOf(pattern(300, 4)), nullptr), 0u);
    ASSERT_TRUE(waitFor([&] { return !flow->deliveries.empty(); }));
    EXPECT_EQ(flow->deliveries.back().bytes, pattern(300, 4));
    EXPECT_EQ(flow->inputStarts, 2);
    EXPECT_EQ(flow->cancels, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchedUdpFlow,
    ::testing::Values(RegistrationCase{"answered", {}, "", 0, true},
                      RegistrationCase{"first_accept_late", {"late_accept_ms=1500"}, "", 1, true},
                      RegistrationCase{"new_sockets_accept_late", {}, "late_accept_ms 1500", 1, false},
                      RegistrationCase{"new_sockets_frame_lost", {}, "ignore_registrations 1", 0, true}),
    [](const ::testing::TestParamInfo<RegistrationCase>& info) { return std::string(info.param.name); });

TEST_F(RelayTunnelsTest, AfterARelayRestartFlowsEndAndNewFlowsWork)
{
    goOnline();
    TcpEchoServer target;
    UdpEchoServer udpTarget;
    auto tcp = openFlow(6, kLoopback, target.port());
    ASSERT_TRUE(tcp);
    ASSERT_TRUE(waitFor([&] { return tcp->inputStarts > 0; }));

    relay->restart();
    // The relay's end: a FIN (passed on as a half-close) or a reset (the flow is reset).
    ASSERT_TRUE(waitFor([&] { return tcp->aborts > 0 || tcp->outputFinishes > 0; }));
    // The session logs in afresh: the restarted relay knows no session, so the login it counts is a
    // new one (its counters start again at 0); the new flows register with the new session id.
    ASSERT_TRUE(waitFor([&] { return relay->counter("auth_successes") >= 1; }));
    ASSERT_TRUE(waitOnline());
    std::shared_ptr<RecordingSession> fresh;
    ASSERT_TRUE(waitFor([&] {
        if (!fresh || fresh->cancels > 0) {
            fresh = openFlow(6, kLoopback, target.port());
        }
        return fresh && fresh->inputStarts > 0;
    }));
    const std::vector<uint8_t> sent = pattern(5000, 1);
    sendStream(*fresh, sent, 1000);
    ASSERT_TRUE(waitFor([&] { return fresh->received.size() >= sent.size(); }));
    EXPECT_EQ(fresh->received, sent);

    auto udp = openFlow(17, kLoopback, udpTarget.port());
    ASSERT_TRUE(udp);
    ASSERT_TRUE(waitFor([&] { return udp->inputStarts > 0; }));
    ASSERT_GT(udp->output.lock()->sendMsg(bufferOf(pattern(100, 2)), nullptr), 0u);
    ASSERT_TRUE(waitFor([&] { return !udp->deliveries.empty(); }));
    EXPECT_EQ(udp->deliveries.back().bytes, pattern(100, 2));
}

// A stream the relay resets (it failed mid-stream) resets the flow; one the relay ends normally
// is passed on as the far side's end.
TEST_F(RelayTunnelsTest, AStreamTheRelayResetsResetsTheFlow)
{
    goOnline();
    TcpEchoServer target;
    auto tcp = openFlow(6, kLoopback, target.port());
    ASSERT_TRUE(tcp);
    ASSERT_TRUE(waitFor([&] { return tcp->inputStarts > 0; }));
    const std::vector<uint8_t> sent = pattern(2000, 3);
    sendStream(*tcp, sent, 1000);
    ASSERT_TRUE(waitFor([&] { return tcp->received.size() >= sent.size(); }));
    EXPECT_EQ(relay->command("resetstreams"), "ok 1");
    ASSERT_TRUE(waitFor([&] { return tcp->aborts > 0 || tcp->cancels > 0 || tcp->outputFinishes > 0; }));
    EXPECT_EQ(tcp->aborts, 1);
    EXPECT_EQ(tcp->cancels, 0);
    EXPECT_EQ(tcp->outputFinishes, 0);
}

// A live datagram flow outlives a relay restart: the game goes on sending while the relay is
// down (its datagrams find the port closed, and the refusal reaches the next send), the session
// notices the lost channel, logs in to the new relay process, and the flow registers again under
// the new login, sending its registration again until the relay (which leaves the first one of
// each process unanswered) accepts it, and carries on.
TEST_F(RelayTunnelsTest, ALiveUdpFlowIsCarriedAgainAfterARelayRestart)
{
    goOnline({"ignore_registrations=1"});
    UdpEchoServer target;
    auto udp = openFlow(17, kLoopback, target.port());
    ASSERT_TRUE(udp);
    ASSERT_TRUE(waitFor([&] { return udp->inputStarts == 1; }));
    ASSERT_GT(udp->output.lock()->sendMsg(bufferOf(pattern(100, 5)), nullptr), 0u);
    ASSERT_TRUE(waitFor([&] { return udp->deliveries.size() == 1; }));

    relay->stop();
    const int fd = udp->output.lock()->nativeHandle();
    ASSERT_GT(udp->output.lock()->sendMsg(bufferOf(pattern(100, 7)), nullptr), 0u);
    pollfd refused{fd, 0, 0};
    ASSERT_EQ(poll(&refused, 1, 10000), 1) << "no answer from the closed port";
    EXPECT_EQ(udp->output.lock()->sendMsg(bufferOf(pattern(100, 8)), nullptr), 0u);
    EXPECT_TRUE(udp->closedOutputs.empty()) << "a send to the restarting relay ended the flow";
    relay->restart();
    ASSERT_TRUE(waitFor([&] { return udp->inputStarts == 2; })) << "the flow was not registered again";
    EXPECT_EQ(relay->counter("auth_successes"), 1);
    EXPECT_EQ(relay->counter("udp_registrations_ignored"), 1);
    EXPECT_EQ(relay->counter("udp_registrations"), 1);
    EXPECT_TRUE(udp->closedOutputs.empty());
    ASSERT_GT(udp->output.lock()->sendMsg(bufferOf(pattern(200, 6)), nullptr), 0u);
    ASSERT_TRUE(waitFor([&] { return udp->deliveries.size() == 2; }));
    EXPECT_EQ(udp->deliveries.back().bytes, pattern(200, 6));
    EXPECT_EQ(recorder.count("CONNECTING"), 1u);
    EXPECT_EQ(recorder.count("CONNECTED"), 1u);
}

class FlowSessionThroughRelay : public RelayTunnelsTest, public ::testing::WithParamInterface<bool> {};

// Flow sessions with a client side of their own over the session's tunnels, TLS forced or not:
// the stream and the datagrams reach the echo servers behind the relay and come back whole.
TEST_P(FlowSessionThroughRelay, CarriesTcpAndUdpEndToEnd)
{
    goOnline({}, 1500, 1, GetParam());
    TcpEchoServer tcpTarget("hello");
    UdpEchoServer udpTarget;
    EndPointAdapter tcpFirst(kLoopback, tcpTarget.port(), 6, "tunnel", 0, 0);
    EndPointAdapter udpFirst(kLoopback, udpTarget.port(), 17, "tunnel", 0, 0);
    EndPointAdapter second(0x0A000002, 40000, 6, "tunnel", 0, 0);
    auto tcpClient = std::make_shared<ClientSide>();
    auto udpClient = std::make_shared<ClientSide>();
    auto tcp = std::make_shared<kvproxy::FlowSession>(io, tcpClient, session->createTcpSession(tcpFirst, second));
    auto udp = std::make_shared<kvproxy::FlowSession>(io, udpClient, session->createUdpSession(udpFirst, second));
    tcp->bind();
    udp->bind();
    ASSERT_TRUE(waitFor([&] { return tcpClient->reads > 0 && udpClient->reads > 0; }));

    const std::vector<uint8_t> stream = pattern(50000, 3);
    uploadThrough(*tcp, stream);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint8_t> expected = {'h', 'e', 'l', 'l', 'o'};
    expected.insert(expected.end(), stream.begin(), stream.end());
    ASSERT_TRUE(waitFor([&] { return tcpClient->received.size() >= expected.size() || tcp->isClosed(); }));
    EXPECT_EQ(tcpClient->received, expected);
    EXPECT_EQ(tcpClient->sentBytes, stream.size());

    for (size_t i = 0; i < 3; ++i) {
        udp->inspectUdpUpload(bufferOf(pattern(700 * (i + 1), static_cast<uint8_t>(i))), nullptr);
        ASSERT_TRUE(waitFor([&] { return udpClient->datagrams.size() == i + 1; }));
        EXPECT_EQ(udpClient->datagrams.back(), pattern(700 * (i + 1), static_cast<uint8_t>(i)));
        EXPECT_EQ(udpClient->sources.back(), udpTarget.port());
    }
    EXPECT_EQ(udp->getReceiveBytes(), 700u + 1400u + 2100u);
    tcp->cancel();
    udp->cancel();
    tcp->close();
    udp->close();
}

INSTANTIATE_TEST_SUITE_P(Paths, FlowSessionThroughRelay, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "tls" : "data_ports"; });

// How a flow's TCP stream crosses the relay: its own TCP connection, scrambled or not, or TLS.
struct StreamEndCase {
    const char* name;
    uint32_t confuse;
    bool forceTls;
};

void PrintTo(const StreamEndCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string streamEndCaseName(const ::testing::TestParamInfo<StreamEndCase>& info)
{
    return info.param.name;
}

const auto kStreamEndCases = ::testing::Values(StreamEndCase{"plain", 0, false}, StreamEndCase{"scrambled", 1, false},
                                               StreamEndCase{"tls", 1, true});

class StreamEndThroughRelay : public RelayTunnelsTest, public ::testing::WithParamInterface<StreamEndCase> {
protected:
    // A flow session over a relay tunnel to `port` with a client side of its own.
    std::shared_ptr<kvproxy::FlowSession> openFlowSession(uint16_t port, const std::shared_ptr<ClientSide>& client)
    {
        EndPointAdapter first(kLoopback, port, 6, "tunnel", 0, 0);
        EndPointAdapter second(0x0A000002, 40000, 6, "tunnel", 0, 0);
        auto flow = std::make_shared<kvproxy::FlowSession>(io, client, session->createTcpSession(first, second));
        flow->bind();
        return flow;
    }
};

class ClientEndThroughRelay : public StreamEndThroughRelay {};
class ServerEndThroughRelay : public StreamEndThroughRelay {};

// A client that ends its sending direction right after its data (a TCP FIN) still gets the whole
// answer. A TCP tunnel passes the end on (its FIN follows the queued bytes) and ends the flow when
// the server's end comes back. A TLS tunnel cannot end one direction alone: it sends nothing more
// and keeps reading; the server never hears of the client's end, and the flow ends with the
// relay's end.
TEST_P(ClientEndThroughRelay, StillGetsTheWholeAnswer)
{
    const StreamEndCase& c = GetParam();
    goOnline({}, 1500, c.confuse, c.forceTls);
    auto target = std::make_unique<TcpEchoServer>();
    auto client = std::make_shared<ClientSide>();
    auto flow = openFlowSession(target->port(), client);
    ASSERT_TRUE(waitFor([&] { return client->reads > 0 || flow->isClosed(); }));
    const std::vector<uint8_t> sent = pattern(200000, 3);
    uploadThrough(*flow, sent);
    ASSERT_FALSE(HasFatalFailure());
    flow->onInputFinished();
    ASSERT_TRUE(waitFor([&] { return client->received.size() >= sent.size() || flow->isClosed(); }));
    EXPECT_EQ(client->received, sent);
    if (c.forceTls) {
        EXPECT_FALSE(flow->isClosed());
        EXPECT_EQ(target->clientEnds(), 0);
        // The server ends: the relay closes the TLS connection.
        target.reset();
    }
    ASSERT_TRUE(waitFor([&] { return flow->isClosed(); }));
    if (target) {
        EXPECT_EQ(target->clientEnds(), 1);
    }
    EXPECT_EQ(client->finishes, 0);
    EXPECT_EQ(client->sentBytes, sent.size());
    EXPECT_EQ(relay->counter("tunnel_bytes_up"), static_cast<int64_t>(sent.size()));
    flow->close();
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientEndThroughRelay, kStreamEndCases, streamEndCaseName);

// A server that ends its sending direction first, through a flow session over the relay tunnel:
// the client gets the answer and then its FIN while its own bytes, sent after that, still reach
// the server, all of them, before the client's end; then the tunnel ends the flow. A TLS tunnel
// cannot end one direction alone: there the server's end ends the flow.
TEST_P(ServerEndThroughRelay, ReachesTheClientWhichStillSends)
{
    const StreamEndCase& c = GetParam();
    goOnline({}, 1500, c.confuse, c.forceTls);
    TcpEchoServer target("bye", TcpServerMode::EndAfterGreeting);
    auto client = std::make_shared<ClientSide>();
    auto flow = openFlowSession(target.port(), client);
    ASSERT_TRUE(waitFor([&] { return client->finishes > 0 || flow->isClosed(); }));
    EXPECT_EQ(client->received, (std::vector<uint8_t>{'b', 'y', 'e'}));
    if (c.forceTls) {
        EXPECT_TRUE(flow->isClosed());
        EXPECT_EQ(client->finishes, 0);
        flow->close();
        return;
    }
    ASSERT_FALSE(flow->isClosed());
    const std::vector<uint8_t> upload = pattern(100000, 5);
    uploadThrough(*flow, upload);
    ASSERT_FALSE(HasFatalFailure());
    // The client's FIN comes while its bytes may still be queued in the tunnel.
    flow->onInputFinished();
    ASSERT_TRUE(waitFor([&] { return target.clientEnds() == 1 && flow->isClosed(); }));
    EXPECT_EQ(target.bytesRead(), upload.size());
    EXPECT_EQ(client->sentBytes, upload.size());
    flow->close();
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerEndThroughRelay, kStreamEndCases, streamEndCaseName);

} // namespace
} // namespace kvtest
