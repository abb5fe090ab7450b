// The VLESS mode's control object, driven as the engine drives it (start, then an output per flow),
// against Debian's v2ray as the real VLESS server on loopback and, for the answers v2ray never
// gives, a Python peer written from the published layout (tests/relay/vless_peer.py). TCP flows
// reach an echo server behind the server by address and, through an invented DNS answer, by name;
// a wrong user id, a server that goes away and malformed responses end the flow; DNS flows are
// answered locally, other UDP flows go straight out, ICMP has no path.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "client/EngineParts.h"
#include "client/clientSessionDelegator.h"
#include "common/ClientConfigure.h"
#include "helper/divert/DnsTestMessage.h"
#include "helper/session/RecordingSession.h"
#include "session/DnsResponser.h"
#include "session/LocalUdp.h"
#include "session/VlessControlSession.h"
#include "session/VlessTcp.h"
#include "support/BackgroundProcess.h"
#include "support/EchoServers.h"
#include "support/Eventually.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "support/V2rayServer.h"

namespace kvtest {
namespace {

using kvproxy::EndPointAdapter;

constexpr const char* kUser = "b831381d-6324-4d53-ad4f-8cda48b30811";
constexpr uint32_t kGame = 7;
constexpr uint32_t kLoopback = 0x7F000001;

class RecordingDelegator : public kvproxy::clientSessionDelegator {
public:
    void sessionConnected(uint32_t mode, uint32_t gameId) override { connected.emplace_back(mode, gameId); }
    void sessionClosed(uint32_t, uint32_t) override { ++closed; }
    void uploadDetailedEvent(uint32_t code, const std::string& eventName, int detail, const std::string&,
                             const std::string&) override
    {
        events.push_back(std::to_string(code) + " " + eventName + " " + std::to_string(detail));
    }
    void uploadEvent(uint32_t, const std::string& eventName, const std::string&) override
    {
        events.push_back(eventName);
    }

    std::vector<std::pair<uint32_t, uint32_t>> connected;
    std::vector<std::string> events;
    int closed = 0;
};

std::vector<uint8_t> bytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}

// The A record's address at the end of the responder's answer, as dotted text.
std::string answeredAddress(const std::vector<uint8_t>& answer)
{
    if (answer.size() < 4) {
        return "";
    }
    const uint8_t* a = answer.data() + answer.size() - 4;
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

uint32_t hostOrder(const std::string& dotted)
{
    return ntohl(inet_addr(dotted.c_str()));
}

class VlessControlSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance();
        setUserId(kUser);
    }
    void TearDown() override
    {
        for (auto& output : outputs) {
            output->close();
        }
        outputs.clear();
        io->restart();
        io->run_for(std::chrono::milliseconds(20));
        // Later tests of the process bind nothing.
        kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_localaddress.clear();
    }

    static void setUserId(const std::string& text)
    {
        kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->defaultConfig().m_vlessId = text;
    }

    std::shared_ptr<kvproxy::VlessControlSession> make()
    {
        return std::make_shared<kvproxy::VlessControlSession>(&delegator, io, kGame, 17,
                                                              kvproxy::SocketProtect([this](int fd, uint8_t) {
                                                                  ++protectedSockets;
                                                                  return fd >= 0;
                                                              }));
    }
    std::shared_ptr<RecordingSession> bind(const std::shared_ptr<kvproxy::OutputTransportBase>& output)
    {
        auto flow = std::make_shared<RecordingSession>();
        if (!output) {
            return flow;
        }
        flow->output = output;
        output->setSession(flow);
        outputs.push_back(output);
        return flow;
    }
    std::shared_ptr<RecordingSession> tcpFlow(kvproxy::VlessControlSession& control, uint32_t address, uint16_t port)
    {
        EndPointAdapter first(address, port, 6, "tunnel", 0, 0);
        EndPointAdapter second(0x0A000002, 40000, 6, "tunnel", 0, 0);
        return bind(control.createTcpSession(first, second));
    }
    // A DNS flow for `name`: its output, and the address the output answers a query with.
    std::pair<std::shared_ptr<kvproxy::OutputTransportBase>, std::string>
    dnsFlow(kvproxy::VlessControlSession& control, const std::string& name, const std::string& divertType = "tunnel")
    {
        EndPointAdapter first(0x08080808, 53, 17, divertType, 0, 0);
        first.setDnsName(name);
        EndPointAdapter second(0x0A000002, 40001, 17, divertType, 0, 0);
        auto output = control.createUdpSession(first, second);
        if (!std::dynamic_pointer_cast<kvproxy::DnsResponser>(output)) {
            return {output, ""};
        }
        auto flow = bind(output);
        output->sendMsg(bufferOf(dnsQuery(name.empty() ? "x.example" : name)), nullptr);
        runUntil(*io, [&] { return !flow->deliveries.empty(); });
        return {output, flow->deliveries.empty() ? "" : answeredAddress(flow->deliveries[0].bytes)};
    }
    // Sends `text` over the flow's tunnel once the server has accepted it.
    void send(const std::shared_ptr<RecordingSession>& flow, const std::string& text)
    {
        ASSERT_TRUE(runUntil(*io, [&] { return flow->inputStarts > 0 || flow->cancels > 0 || flow->aborts > 0; }));
        ASSERT_EQ(flow->cancels + flow->aborts, 0);
        ASSERT_EQ(flow->output.lock()->sendMsg(bufferOf(bytesOf(text)), nullptr), text.size());
    }
    std::string received(const std::shared_ptr<RecordingSession>& flow, size_t want)
    {
        runUntil(*io, [&] { return flow->received.size() >= want || flow->cancels > 0 || flow->aborts > 0; });
        return {flow->received.begin(), flow->received.end()};
    }

    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    RecordingDelegator delegator;
    int protectedSockets = 0;
    std::vector<std::shared_ptr<kvproxy::OutputTransportBase>> outputs;
};

TEST_F(VlessControlSessionTest, ReportsConnectedFromTheLoopAndTheTunnelEvent)
{
    auto control = make();
    control->startOnPort("127.0.0.1", 1);
    EXPECT_TRUE(delegator.connected.empty()); // posted, never from inside the call
    ASSERT_TRUE(runUntil(*io, [&] { return !delegator.connected.empty(); }));
    EXPECT_EQ(delegator.connected, (std::vector<std::pair<uint32_t, uint32_t>>{{17, kGame}}));
    kvproxy::BufferPtr none;
    control->tunConnected(none);
    EXPECT_EQ(delegator.events, std::vector<std::string>{"0 CONNECTED -1"});
    EXPECT_TRUE(control->pause());
    EXPECT_TRUE(control->resume(""));

    EXPECT_THROW(control->startOnPort("not an address", 1), boost::system::system_error);
    EXPECT_THROW(kvproxy::VlessControlSession(&delegator, io, kGame, 0), std::invalid_argument);
}

TEST_F(VlessControlSessionTest, DnsFlowsGetInventedAddressesThatStandForTheirNames)
{
    auto control = make();
    control->startOnPort("127.0.0.1", 1);
    const std::string a = dnsFlow(*control, "a.example").second;
    const std::string again = dnsFlow(*control, "a.example").second;
    const std::string b = dnsFlow(*control, "b.example").second;
    const std::string unnamed = dnsFlow(*control, "").second;
    const std::string unnamedAgain = dnsFlow(*control, "").second;
    EXPECT_EQ(a, again);
    EXPECT_NE(a, b);
    EXPECT_EQ(unnamed, unnamedAgain);
    for (const std::string& address : {a, b, unnamed}) {
        unsigned x = 0, y = 0, z = 0;
        ASSERT_EQ(std::sscanf(address.c_str(), "10.%u.%u.%u", &x, &y, &z), 3) << address;
        EXPECT_LE(std::max({x, y, z}), 254u) << address;
    }
    EXPECT_EQ(control->mappedName(a), "a.example");
    EXPECT_EQ(control->mappedName(b), "b.example");
    EXPECT_EQ(control->mappedName(unnamed), "");
    EXPECT_FALSE(control->mappedName("127.0.0.1").has_value());

    // A TCP flow to an invented address asks the server for the name; the empty name is no name.
    EndPointAdapter second(0x0A000002, 40000, 6, "tunnel", 0, 0);
    EndPointAdapter toA(hostOrder(a), 80, 6, "tunnel", 0, 0);
    EndPointAdapter toUnnamed(hostOrder(unnamed), 80, 6, "tunnel", 0, 0);
    auto byName = std::dynamic_pointer_cast<kvproxy::VlessTcp>(control->createTcpSession(toA, second));
    auto byAddress = std::dynamic_pointer_cast<kvproxy::VlessTcp>(control->createTcpSession(toUnnamed, second));
    ASSERT_TRUE(byName && byAddress);
    outputs.push_back(byName);
    outputs.push_back(byAddress);
    EXPECT_EQ(byName->hostName(), "a.example");
    EXPECT_EQ(byAddress->hostName(), "");
}

TEST_F(VlessControlSessionTest, OtherUdpFlowsLeaveDirectlyAndIcmpHasNoPath)
{
    UdpEchoServer target;
    auto control = make();
    control->startOnPort("127.0.0.1", 1);
    auto localDns = dnsFlow(*control, "a.example", "local").first;
    EXPECT_TRUE(std::dynamic_pointer_cast<kvproxy::LocalUdp>(localDns));
    EXPECT_FALSE(std::dynamic_pointer_cast<kvproxy::DnsResponser>(localDns));
    if (localDns) {
        localDns->close();
    }

    EndPointAdapter first(kLoopback, target.port(), 17, "tunnel", 0, 0);
    EndPointAdapter second(0x0A000002, 40002, 17, "tunnel", 0, 0);
    auto output = control->createUdpSession(first, second);
    ASSERT_TRUE(std::dynamic_pointer_cast<kvproxy::LocalUdp>(output));
    EXPECT_FALSE(std::dynamic_pointer_cast<kvproxy::DnsResponser>(output));
    auto flow = bind(output);
    ASSERT_TRUE(runUntil(*io, [&] { return output->sendMsg(bufferOf({1, 2, 3}), nullptr) > 0; }));
    ASSERT_TRUE(runUntil(*io, [&] { return !flow->deliveries.empty(); }));
    EXPECT_EQ(flow->deliveries[0].bytes, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_GE(protectedSockets, 2); // the direct DNS and UDP sockets

    EndPointAdapter icmp(kLoopback, 0, 1, "tunnel", 0, 0);
    EXPECT_EQ(control->createIcmpSession(icmp, second), nullptr);
}

// The local address taken over at the start of divert is where the connection to the server and
// the direct datagrams leave from; the peers see it as the source.
TEST_F(VlessControlSessionTest, ItsSocketsLeaveFromTheConfiguredLocalAddress)
{
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_localaddress = "127.0.0.2";
    boost::asio::ip::tcp::acceptor server(*io, {boost::asio::ip::address_v4::loopback(), 0});
    boost::asio::ip::udp::socket direct(*io, {boost::asio::ip::address_v4::loopback(), 0});
    auto control = make();
    control->startOnPort("127.0.0.1", server.local_endpoint().port());

    boost::asio::ip::tcp::socket accepted(*io);
    bool acceptDone = false;
    server.async_accept(accepted, [&](const boost::system::error_code&) { acceptDone = true; });
    auto tcp = tcpFlow(*control, kLoopback, 80);
    ASSERT_TRUE(tcp->output.lock());
    ASSERT_TRUE(runUntil(*io, [&] { return acceptDone; }));
    EXPECT_EQ(accepted.remote_endpoint().address().to_string(), "127.0.0.2");

    EndPointAdapter first(kLoopback, direct.local_endpoint().port(), 17, "tunnel", 0, 0);
    EndPointAdapter second(0x0A000002, 40002, 17, "tunnel", 0, 0);
    auto output = control->createUdpSession(first, second);
    ASSERT_TRUE(output);
    bind(output);
    ASSERT_TRUE(runUntil(*io, [&] { return output->sendMsg(bufferOf({1, 2, 3}), nullptr) > 0; }));
    ASSERT_TRUE(runUntil(*io, [&] { return direct.available() > 0; }));
    uint8_t datagram[16];
    boost::asio::ip::udp::endpoint from;
    direct.receive_from(boost::asio::buffer(datagram), from);
    EXPECT_EQ(from.address().to_string(), "127.0.0.2");
}

// The engine client asks its parts for the control object of control mode 17.
TEST_F(VlessControlSessionTest, TheBuiltInPartsMakeItForTheVlessMode)
{
    auto control = kvproxy::EngineParts::builtIn()->makeVlessControlSession(&delegator, io, kGame, 17);
    EXPECT_TRUE(std::dynamic_pointer_cast<kvproxy::VlessControlSession>(control));
}

TEST_F(VlessControlSessionTest, WithoutAServerEndpointATcpFlowGetsNoOutput)
{
    auto control = make();
    EXPECT_EQ(tcpFlow(*control, kLoopback, 80)->output.lock(), nullptr);
}

class VlessThroughV2ray : public VlessControlSessionTest {
protected:
    void SetUp() override
    {
        VlessControlSessionTest::SetUp();
        if (!V2rayServer::installed()) {
            GTEST_SKIP() << "v2ray is not installed";
        }
        // The server resolves the echo server's name from its own table, whatever the machine's
        // hosts file holds (a minimal machine may have none).
        V2rayOptions options;
        options.hosts = {{kEchoName, "127.0.0.1"}};
        server = std::make_unique<V2rayServer>(kUser, options);
        ASSERT_TRUE(server->running());
    }

    static constexpr const char* kEchoName = "echo.example.test";
    std::unique_ptr<V2rayServer> server;
};

TEST_F(VlessThroughV2ray, TcpFlowsReachTheirServerByAddressAndByName)
{
    TcpEchoServer target("hi:");
    auto control = make();
    control->startOnPort("127.0.0.1", server->port());

    const std::string data(100000, 'v');
    auto byAddress = tcpFlow(*control, kLoopback, target.port());
    send(byAddress, data);
    EXPECT_EQ(received(byAddress, 3 + data.size()), "hi:" + data);

    // The name reaches the server, which resolves it to the echo server's machine.
    const std::string invented = dnsFlow(*control, kEchoName).second;
    auto byName = tcpFlow(*control, hostOrder(invented), target.port());
    send(byName, "named");
    EXPECT_EQ(received(byName, 8), "hi:named");
    EXPECT_EQ(target.connections(), 2);
    EXPECT_GE(protectedSockets, 2);

    // Pausing, resuming and stopping the control object leave established tunnels running.
    EXPECT_TRUE(control->pause());
    EXPECT_TRUE(control->resume(""));
    control->stop();
    send(byAddress, "more");
    EXPECT_EQ(received(byAddress, 3 + data.size() + 4), "hi:" + data + "more");
    EXPECT_EQ(byAddress->cancels, 0);
}

// v2ray sends its response only with the destination's first bytes: a client that speaks first
// (an echo without a greeting, HTTP, TLS) is carried only because its data follows the request
// at once.
TEST_F(VlessThroughV2ray, AFlowWhoseClientSpeaksFirstIsCarried)
{
    TcpEchoServer target;
    auto control = make();
    control->startOnPort("127.0.0.1", server->port());
    auto flow = tcpFlow(*control, kLoopback, target.port());
    send(flow, "first");
    EXPECT_EQ(received(flow, 5), "first");
    EXPECT_EQ(flow->cancels, 0);
    EXPECT_EQ(flow->inputStarts, 1);
}

// A user id the server does not know, or a text that is no user id (16 zero bytes go out).
class VlessUnknownUser : public VlessThroughV2ray, public ::testing::WithParamInterface<const char*> {};

TEST_P(VlessUnknownUser, TheServerRefusesAndTheFlowEnds)
{
    TcpEchoServer target("hi:");
    setUserId(GetParam());
    auto control = make();
    control->startOnPort("127.0.0.1", server->port());
    auto flow = tcpFlow(*control, kLoopback, target.port());
    ASSERT_TRUE(runUntil(*io, [&] { return flow->aborts > 0; }));
    EXPECT_TRUE(flow->received.empty());
    EXPECT_EQ(target.connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(Users, VlessUnknownUser,
                         ::testing::Values("00000000-0000-0000-0000-000000000001", "",
                                           "b831381d63244d53ad4f8cda48b30811"));

TEST_F(VlessThroughV2ray, TheServerGoingAwayEndsTheFlow)
{
    TcpEchoServer target("hi:");
    auto control = make();
    control->startOnPort("127.0.0.1", server->port());
    auto flow = tcpFlow(*control, kLoopback, target.port());
    send(flow, "ping");
    EXPECT_EQ(received(flow, 7), "hi:ping");
    server->stop();
    // The server's end reaches the client as the end of the download (a FIN it may still answer)
    // or, when the connection is reset, as the end of the flow.
    ASSERT_TRUE(runUntil(*io, [&] { return flow->outputFinishes > 0 || flow->cancels > 0 || flow->aborts > 0; }));
}

// Responses v2ray never gives, from the Python peer.
struct PeerCase {
    const char* reply;
    bool accepted; // else the flow ends without data
};

class VlessMalformedResponse : public VlessControlSessionTest, public ::testing::WithParamInterface<PeerCase> {
protected:
    void SetUp() override
    {
        VlessControlSessionTest::SetUp();
        log = folder.path() + "/peer.log";
        // The peer takes a free port itself and names it first: a port chosen here could be taken
        // by a test running beside this one before the peer binds it.
        peer = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"/usr/bin/python3", std::string(kvtest::testSourceDir()) + "/relay/vless_peer.py",
                                     "--port", "0", "--reply", GetParam().reply},
            log);
        const std::string key = "{\"listening\": ";
        ASSERT_TRUE(eventually([&] { return requests().find(key) != std::string::npos || !peer->running(); }));
        const std::string text = requests();
        const size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << text;
        port = static_cast<uint16_t>(std::stoi(text.substr(at + key.size())));
        ASSERT_TRUE(peer->running());
    }
    // The requests the peer read, one JSON line each.
    std::string requests() const
    {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TempDir folder;
    std::string log;
    uint16_t port = 0;
    std::unique_ptr<BackgroundProcess> peer;
};

TEST_P(VlessMalformedResponse, OnlyAWholeAcceptCarriesTheStream)
{
    auto control = make();
    control->startOnPort("127.0.0.1", port);
    const std::string invented = dnsFlow(*control, "game.example").second;
    auto flow = tcpFlow(*control, hostOrder(invented), 8443);
    auto byAddress = tcpFlow(*control, 0xC0000207, 25);
    EndPointAdapter v6(boost::asio::ip::make_address_v6("2001:db8::7"), 443, 6, "tunnel", 0, 0);
    EndPointAdapter second(0x0A000002, 40000, 6, "tunnel", 0, 0);
    auto byV6 = bind(control->createTcpSession(v6, second));

    if (GetParam().accepted) {
        EXPECT_EQ(received(flow, 2), "hi");
        send(flow, "echo");
        EXPECT_EQ(received(flow, 6), "hiecho");
        EXPECT_EQ(flow->cancels, 0);
        EXPECT_EQ(flow->inputStarts, 1);
    } else {
        ASSERT_TRUE(runUntil(*io, [&] { return flow->aborts > 0; }));
        EXPECT_TRUE(flow->received.empty());
    }
    ASSERT_TRUE(eventually([&] { return requests().find("2001:db8::7") != std::string::npos; }));
    ASSERT_TRUE(runUntil(*io, [&] { return requests().find("192.0.2.7") != std::string::npos; }));
    // Each request as the peer read it: version 0, our user id, no addons, command TCP.
    const std::string user = "\"version\": 0, \"user\": \"b831381d63244d53ad4f8cda48b30811\", \"addons\": 0, "
                             "\"command\": 1, ";
    const std::string text = requests();
    EXPECT_NE(text.find(user + "\"port\": 8443, \"type\": 2, \"address\": \"game.example\""), std::string::npos)
        << text;
    EXPECT_NE(text.find(user + "\"port\": 25, \"type\": 1, \"address\": \"192.0.2.7\""), std::string::npos) << text;
    EXPECT_NE(text.find(user + "\"port\": 443, \"type\": 3, \"address\": \"2001:db8::7\""), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Replies, VlessMalformedResponse,
                         ::testing::Values(PeerCase{"with_data", true}, PeerCase{"split", true},
                                           PeerCase{"addons", false}, PeerCase{"version", false},
                                           PeerCase{"short", false}, PeerCase{"close", false}),
                         [](const ::testing::TestParamInfo<PeerCase>& info) { return info.param.reply; });

} // namespace
} // namespace kvtest
