// UDP links of a multi-link tunnel against peer sockets on loopback that play the relay with
// hand-written bytes: a link's connection step (the relay's verdict, resends, giving up) and the
// probes whose round trips give its delay and loss; and a tunnel one of whose links the relay
// closes, before the tunnel is ready or after.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <chrono>

#include "helper/session/RecordingSession.h"
#include "multi_hop_session/MultiLinkTunnelUdp.h"
#include "multi_hop_session/MultiLinkUdpSocket.h"
#include "support/HexBytes.h"
#include "support/LogCapture.h"
#include "support/LoopbackUdpSocket.h"

namespace kvtest {
namespace {

// A hop data header in front of a DataAck whose ErrorMessage has the given code (proto3: code 0
// is an empty ErrorMessage).
const char* kAcceptedReply = "00 aedb 01 0002 0a00";
const char* kClosedReply = "00 aedb 01 0004 0a02 0802";
const char* kConnect = "00 aedb 01 0002 0801";

class MultiLinkUdpSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto remote = std::make_shared<kvproxy::EndPointAdapter>(INADDR_LOOPBACK, relay.port(), 17, "tunnel", 0, 0);
        link->open(
            io, remote,
            [this](const kvproxy::BufferPtr& buffer) {
                delivered.emplace_back(buffer->data(), buffer->data() + buffer->size());
            },
            [this](uint32_t) { ++closed; }, false);
        link->sendConnectMsg(bufferOf(fromHex(kConnect)));
        ASSERT_EQ(toHex(relay.receive(2000)), toHex(fromHex(kConnect)));
    }
    void TearDown() override { link->close(); }

    // The port of the link's own socket, where the relay answers.
    uint16_t linkPort()
    {
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        getsockname(static_cast<int>(link->linkId()), reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    void answer(const std::vector<uint8_t>& bytes) { relay.sendTo(bytes.data(), bytes.size(), linkPort()); }

    boost::asio::io_context io;
    LoopbackUdpSocket relay;
    std::shared_ptr<kvproxy::MultiLinkUdpSocket> link = std::make_shared<kvproxy::MultiLinkUdpSocket>();
    std::vector<std::vector<uint8_t>> delivered;
    int closed = 0;
};

TEST_F(MultiLinkUdpSocketTest, ProbeRoundTripsGiveDelayAndLoss)
{
    answer(fromHex(kAcceptedReply));
    ASSERT_TRUE(runUntil(io, [&] { return link->isConnected(); }));
    // Four probes; the relay answers the first three, each after a short wait, and not the fourth.
    const auto started = std::chrono::steady_clock::now();
    for (uint8_t id = 1; id <= 4; ++id) {
        EXPECT_EQ(link->sendMsg(bufferOf({0x04, 0x80, id, 1, 2, 3, 4, 5})), 0u);
        const std::vector<uint8_t> probe = relay.receive(2000);
        ASSERT_EQ(probe.size(), 8u);
        EXPECT_EQ(probe[1], 0xC0) << "an enabled link marks its probes so";
        if (id == 4) {
            break;
        }
        relay.receive(20); // a wait the round trip measures
        answer(probe);
        ASSERT_TRUE(runUntil(io, [&] { return link->statistics().lossRate == 0.0f; }))
            << "probe " << int(id) << " answered but not counted";
    }
    const kvproxy::MultiLinkSocketBase::LinkStatistics statistics = link->statistics();
    EXPECT_FLOAT_EQ(statistics.lossRate, 0.25f);
    EXPECT_GE(statistics.averageDelay, 15) << "the middle round trip is what is left of three";
    EXPECT_LE(statistics.averageDelay,
              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count())
        << "no round trip is longer than the test took";
    EXPECT_TRUE(delivered.empty()) << "probe answers are the link's own, not the flow's";

    // A data datagram goes on to the tunnel.
    answer(fromHex("c0 00000000 0035 7f000001 aa"));
    ASSERT_TRUE(runUntil(io, [&] { return !delivered.empty(); }));
    EXPECT_EQ(toHex(delivered.front()), toHex(fromHex("c0 00000000 0035 7f000001 aa")));
}

TEST_F(MultiLinkUdpSocketTest, CloseVerdictDisablesTheLink)
{
    answer(fromHex(kClosedReply));
    ASSERT_TRUE(runUntil(io, [&] { return closed == 1; }));
    EXPECT_TRUE(link->isDisabled());
    EXPECT_FALSE(link->isConnected());
    // A disabled link drops data and still lets probes out, marked disabled.
    EXPECT_EQ(link->sendMsg(bufferOf({0xC0, 0, 0, 0, 1, 0, 53, 127, 0, 0, 1, 0xAA})), 0u);
    link->sendMsg(bufferOf({0x04, 0xC0, 9}));
    EXPECT_EQ(toHex(relay.receive(2000)), "048009");
}

TEST_F(MultiLinkUdpSocketTest, SilentRelayGetsFourResendsThenTheLinkEnds)
{
    for (int check = 0; check < 4; ++check) {
        EXPECT_FALSE(link->checkConnect());
        EXPECT_EQ(toHex(relay.receive(2000)), toHex(fromHex(kConnect))) << "resend " << check + 1;
    }
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(link->checkConnect());
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(link->isDisabled());
    EXPECT_TRUE(relay.receive(50).empty());
}

struct LinkCloseCase {
    const char* name;
    bool afterReady; // the link closes once the flow reads (else before the other link is connected)
};

class MultiLinkTunnelLinkClose : public ::testing::TestWithParam<LinkCloseCase> {};

// Two links; the relay of one closes it, before the other is connected or once the flow reads.
// The tunnel goes on with the link that is left: the flow reads, its output stays, and its
// datagrams go out on that link only.
TEST_P(MultiLinkTunnelLinkClose, TheLinkLeftCarriesTheFlow)
{
    auto io = std::make_shared<boost::asio::io_context>();
    LoopbackUdpSocket kept;
    LoopbackUdpSocket closing;
    kvproxy::HopEntries entries;
    entries.emplace(std::make_shared<kvproxy::EndPointAdapter>(INADDR_LOOPBACK, kept.port(), 17, "tunnel", 0, 0),
                    kvproxy::PbOptionInfo());
    entries.emplace(std::make_shared<kvproxy::EndPointAdapter>(INADDR_LOOPBACK, closing.port(), 17, "tunnel", 0, 0),
                    kvproxy::PbOptionInfo());
    const kvproxy::EndPointAdapter flowEnd(0x0A000001, 7000, 17, "tunnel", 0, 0);
    auto tunnel = std::make_shared<kvproxy::MultiLinkTunnelUdp>(flowEnd, 1400, nullptr);
    auto flow = std::make_shared<RecordingSession>();
    tunnel->setSession(flow);
    tunnel->connect(io, entries);

    uint16_t keptLink = 0;
    uint16_t closingLink = 0;
    ASSERT_FALSE(kept.receiveFrom(2000, keptLink).empty());
    ASSERT_FALSE(closing.receiveFrom(2000, closingLink).empty());
    const std::vector<uint8_t> accept = fromHex(kAcceptedReply);
    const std::vector<uint8_t> closeReply = fromHex(kClosedReply);
    const auto closeLink = [&] {
        closing.sendTo(closeReply.data(), closeReply.size(), closingLink);
        return runUntil(*io, [&] { return tunnel->links().size() == 1; });
    };
    if (!GetParam().afterReady) {
        ASSERT_TRUE(closeLink()) << "the closed link was not let go";
    } else {
        closing.sendTo(accept.data(), accept.size(), closingLink);
    }
    kept.sendTo(accept.data(), accept.size(), keptLink);
    ASSERT_TRUE(runUntil(*io, [&] { return flow->inputStarts == 1; })) << "the flow never starts reading";
    if (GetParam().afterReady) {
        ASSERT_TRUE(closeLink()) << "the closed link was not let go";
    }
    EXPECT_TRUE(flow->closedOutputs.empty()) << "the flow's output closed with a link left";

    ASSERT_EQ(tunnel->sendMsg(bufferOf({1, 2, 3}), nullptr), 3u);
    EXPECT_EQ(toHex(kept.receive(2000)), toHex(fromHex("c0 00000000 1b58 0a000001 010203")));
    EXPECT_TRUE(closing.receive(50).empty()) << "the closed link still carries the flow";
    tunnel->close();
}

INSTANTIATE_TEST_SUITE_P(Links, MultiLinkTunnelLinkClose,
                         ::testing::Values(LinkCloseCase{"BeforeReady", false}, LinkCloseCase{"AfterReady", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A fake-TCP link is made but never opened: whatever it is given, nothing reaches its relay, it
// never becomes connected, and after four checks with nothing to resend it disables itself
// (without callbacks, it reports that to nobody).
TEST(MultiLinkUdpSocket, FakeTcpLinkStaysInert)
{
    boost::asio::io_context io;
    LoopbackUdpSocket relay;
    auto remote = std::make_shared<kvproxy::EndPointAdapter>(INADDR_LOOPBACK, relay.port(), 17, "tunnel", 0, 0);
    auto link = std::make_shared<kvproxy::MultiLinkUdpSocket>();
    int received = 0;
    int closed = 0;
    link->openFakeTcp(
        io, remote, [&](const kvproxy::BufferPtr&) { ++received; }, [&](uint32_t) { ++closed; });
    link->enableKcp(7, 1400);
    link->attachUdpTunnel("pool", remote);
    EXPECT_EQ(link->sendConnectMsg(bufferOf(fromHex(kConnect))), 0u);
    EXPECT_EQ(link->sendMsg(bufferOf(fromHex("c0 00000000 0035 7f000001 aa"))), 0u);
    EXPECT_EQ(link->sendMsg(bufferOf({0x04, 0x80, 1, 0})), 0u);
    EXPECT_EQ(link->linkId(), 0xFFFFFFFFu);
    EXPECT_EQ(link->remoteAddress(), "");
    for (int check = 0; check < 4; ++check) {
        EXPECT_TRUE(link->checkConnect()) << "nothing to resend, check " << check + 1;
        EXPECT_FALSE(link->isDisabled());
    }
    EXPECT_TRUE(link->checkConnect());
    EXPECT_TRUE(link->isDisabled()) << "the fifth check gives up";
    EXPECT_FALSE(link->isConnected());
    EXPECT_EQ(closed, 0);
    io.run_for(std::chrono::milliseconds(20));
    EXPECT_EQ(received, 0);
    EXPECT_TRUE(relay.receive(50).empty()) << "a fake-TCP link sent something";
    link->close();
}

// A hop entry flagged fake-TCP gets such an inert link, logged as one; the UDP link beside it
// carries the flow alone. The fake one neither holds the flow back nor receives any copy.
TEST(MultiLinkTunnelUdp, FakeTcpEntryGetsAnInertLinkBesideTheUdpOne)
{
    LogCapture log;
    auto io = std::make_shared<boost::asio::io_context>();
    LoopbackUdpSocket udpRelay;
    LoopbackUdpSocket fakeRelay;
    kvproxy::HopEntries entries;
    entries.emplace(std::make_shared<kvproxy::EndPointAdapter>(INADDR_LOOPBACK, udpRelay.port(), 17, "tunnel", 0, 0),
                    kvproxy::PbOptionInfo());
    kvproxy::PbOptionInfo fakeTcp;
    fakeTcp.setExtraFlag3();
    entries.emplace(std::make_shared<kvproxy::EndPointAdapter>(INADDR_LOOPBACK, fakeRelay.port(), 17, "tunnel", 0, 0),
                    fakeTcp);
    auto tunnel = std::make_shared<kvproxy::MultiLinkTunnelUdp>(
        kvproxy::EndPointAdapter(0x0A000001, 7000, 17, "tunnel", 0, 0), 1400, nullptr);
    auto flow = std::make_shared<RecordingSession>();
    tunnel->setSession(flow);
    tunnel->connect(io, entries);
    ASSERT_EQ(tunnel->links().size(), 2u);
    EXPECT_TRUE(log.contains("connect to fake tcp server, address:127.0.0.1:" + std::to_string(fakeRelay.port())))
        << log.text();
    EXPECT_TRUE(log.contains("connect to udp server, address:127.0.0.1:" + std::to_string(udpRelay.port())));

    uint16_t udpLink = 0;
    ASSERT_FALSE(udpRelay.receiveFrom(2000, udpLink).empty()) << "the UDP link's connect message";
    const std::vector<uint8_t> accept = fromHex(kAcceptedReply);
    udpRelay.sendTo(accept.data(), accept.size(), udpLink);
    ASSERT_TRUE(runUntil(*io, [&] { return flow->inputStarts == 1; })) << "the flow never starts reading";
    ASSERT_EQ(tunnel->sendMsg(bufferOf({1, 2, 3}), nullptr), 3u);
    EXPECT_EQ(toHex(udpRelay.receive(2000)), toHex(fromHex("c0 00000000 1b58 0a000001 010203")));
    EXPECT_TRUE(fakeRelay.receive(50).empty()) << "the fake-TCP link sent something";
    size_t connected = 0;
    for (const auto& link : tunnel->links()) {
        auto udp = std::dynamic_pointer_cast<kvproxy::MultiLinkUdpSocket>(link);
        ASSERT_TRUE(udp) << "a fake-TCP entry became another link kind";
        connected += udp->isConnected() ? 1 : 0;
    }
    EXPECT_EQ(connected, 1u) << "only the UDP link is connected";
    EXPECT_TRUE(flow->closedOutputs.empty());
    tunnel->close();
}

// The datagram header has room for an IPv4 address only: a datagram to an IPv6 destination is
// not taken (the caller learns it went nowhere) and nothing reaches the relay.
TEST(MultiLinkTunnelUdp, DatagramToAnIpv6DestinationIsNotTaken)
{
    auto io = std::make_shared<boost::asio::io_context>();
    LoopbackUdpSocket relay;
    kvproxy::HopEntries entries;
    entries.emplace(std::make_shared<kvproxy::EndPointAdapter>(INADDR_LOOPBACK, relay.port(), 17, "tunnel", 0, 0),
                    kvproxy::PbOptionInfo());
    auto tunnel = std::make_shared<kvproxy::MultiLinkTunnelUdp>(
        kvproxy::EndPointAdapter(0x0A000001, 7000, 17, "tunnel", 0, 0), 1400, nullptr);
    tunnel->connect(io, entries);
    ASSERT_FALSE(relay.receive(2000).empty()) << "the link's connect message";
    auto ipv6 = std::make_shared<kvproxy::EndPointAdapter>(boost::asio::ip::make_address_v6("2001:db8::1"), 7000, 17,
                                                           "tunnel", 0, 0);
    EXPECT_EQ(tunnel->sendMsg(bufferOf({1, 2, 3}), ipv6), 0u);
    EXPECT_TRUE(relay.receive(50).empty());
    EXPECT_EQ(tunnel->sendMsg(bufferOf({1, 2, 3}), nullptr), 3u) << "the flow's own IPv4 destination";
    EXPECT_EQ(relay.receive(2000).size(), 14u);
    tunnel->close();
}

} // namespace
} // namespace kvtest
