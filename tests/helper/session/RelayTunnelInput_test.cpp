// What the relay tunnels do with bytes from a relay that misbehaves: a test socket plays the relay
// and sends, after a proper accept, datagrams that are too short, wrongly flagged, of a wrong
// address length, control messages of unknown codes, a 13-byte "reply" and a fragment that never
// completes; and stream replies that are no reply, refuse, or stop half-way. Each is dropped (or
// ends the flow) without a crash; the one well-formed datagram behind them still arrives. A relay
// port that closes for a while ends neither the datagram flow nor its reading.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "common/ClientConfigure.h"
#include "helper/session/RecordingSession.h"
#include "session/RelayDatagramTunnel.h"
#include "session/TunnelTcp.h"
#include "support/HexBytes.h"
#include "support/LoopbackUdpSocket.h"

namespace kvtest {
namespace {

using boost::asio::ip::tcp;

uint16_t localPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

std::vector<uint8_t> bytesOf(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values) {
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

// The relay's accept: 5, 0, eight bytes, the assigned id.
std::vector<uint8_t> accept()
{
    return bytesOf({5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA1, 0xB2, 0xC3, 0xD4});
}

// A well-formed reply datagram from 10.0.0.9:4000.
std::vector<uint8_t> datagram(std::vector<uint8_t> payload, int flags = 0, int group = 0, int index = 0)
{
    std::vector<uint8_t> out = bytesOf({flags, 6, group, index, 0x0F, 0xA0, 10, 0, 0, 9});
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

struct Junk {
    const char* name;
    std::vector<uint8_t> bytes;
};

// A UDP flow's tunnel (MTU 1400, flow 10.0.0.9:4000) registered with a test socket that plays
// the relay.
class RegisteredUdpTunnel : public ::testing::Test {
protected:
    void SetUp() override
    {
        kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance();
        kvproxy::OptionInfo options;
        options.addOption7(1400);
        kvproxy::EndPointAdapter endpoint(0x0A000009, 4000, 17, "tunnel", 0, 0);
        tunnel = std::make_shared<kvproxy::TunnelUdp>(options, endpoint, 1, bufferOf(std::vector<uint8_t>(12, 1)), 0,
                                                      kvproxy::DirectSocketSettings{});
        flow->output = tunnel;
        tunnel->setSession(flow);
        tunnel->open(io, {boost::asio::ip::address_v4::loopback(), relay->port()});
        ASSERT_FALSE(relay->receive(2000).empty()); // the connect frame
        port = localPort(tunnel->nativeHandle());
        relay->sendTo(accept().data(), accept().size(), port);
        ASSERT_TRUE(runUntil(io, [&] { return flow->inputStarts == 1; }));
        EXPECT_EQ(tunnel->assignedId(), 0xD4C3B2A1u);
    }
    void TearDown() override { tunnel->close(); }

    boost::asio::io_context io;
    std::unique_ptr<LoopbackUdpSocket> relay = std::make_unique<LoopbackUdpSocket>();
    std::shared_ptr<kvproxy::TunnelUdp> tunnel;
    std::shared_ptr<RecordingSession> flow = std::make_shared<RecordingSession>();
    uint16_t port = 0; // the tunnel's own, where the relay answers
};

TEST_F(RegisteredUdpTunnel, MalformedDatagramsAreDroppedAndTheFlowGoesOn)
{

    const std::vector<Junk> junk = {
        {"empty", {}},
        {"nine_bytes", bytesOf({0, 6, 0, 0, 0, 1, 10, 0, 0})},
        {"flags_4", datagram({1, 2, 3}, 4)},
        {"address_length_7", bytesOf({0, 7, 0, 0, 0, 1, 10, 0, 0, 9, 1, 2})},
        {"address_length_18_short", bytesOf({0, 18, 0, 0, 0, 1, 10, 0, 0, 9, 1, 2})},
        {"address_length_255", bytesOf({0, 255, 0, 0, 0, 1, 10, 0, 0, 9, 1, 2})},
        {"unknown_control_code", bytesOf({5, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"second_accept", accept()},
        {"thirteen_bytes_from_5", bytesOf({5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"fragment_without_its_rest", datagram({9, 9}, 1, 3, 1)},
        {"last_fragment_alone_at_index_200", datagram({9, 9}, 3, 4, 200)},
    };
    for (const Junk& j : junk) {
        relay->sendTo(j.bytes.data(), j.bytes.size(), port);
    }
    const std::vector<uint8_t> good = datagram({'o', 'k'});
    relay->sendTo(good.data(), good.size(), port);
    ASSERT_TRUE(runUntil(io, [&] { return !flow->deliveries.empty(); }));
    io.run_for(std::chrono::milliseconds(100));
    ASSERT_EQ(flow->deliveries.size(), 1u);
    EXPECT_EQ(flow->deliveries[0].bytes, bytesOf({'o', 'k'}));
    EXPECT_EQ(flow->deliveries[0].source->addressText(), "10.0.0.9");
    EXPECT_EQ(flow->deliveries[0].source->port(), 4000);
    EXPECT_EQ(flow->inputStarts, 1);
    EXPECT_EQ(flow->cancels, 0);
    EXPECT_TRUE(flow->closedOutputs.empty());
    EXPECT_TRUE(tunnel->isRegistered());
}

// True once the socket holds an error for its next call (the kernel's answer to a datagram
// that found the relay's port closed), waiting up to `timeoutMs`; poll reads it without taking it.
bool errorPending(int fd, int timeoutMs)
{
    pollfd pfd{fd, 0, 0};
    return poll(&pfd, 1, timeoutMs) > 0 && (pfd.revents & POLLERR) != 0;
}

// The relay's data port closes for a while (the relay restarts): a datagram sent meanwhile draws
// "port unreachable", which the socket reports as a refused connection to its next send or to
// the pending read. Neither ends the flow, and the reading goes on: what the relay sends once it
// is back on its port still reaches the flow.
TEST_F(RegisteredUdpTunnel, AClosedRelayPortNeitherEndsTheFlowNorItsReading)
{
    const uint16_t relayPort = relay->port();
    const int fd = tunnel->nativeHandle();
    relay.reset();

    ASSERT_GT(tunnel->sendMsg(bufferOf({1}), nullptr), 0u);
    ASSERT_TRUE(errorPending(fd, 10000)) << "no answer from the closed port";
    EXPECT_EQ(tunnel->sendMsg(bufferOf({2}), nullptr), 0u) << "the refusal was not this send's";
    EXPECT_TRUE(flow->closedOutputs.empty()) << "a refused send ended the flow";

    // The next refusal goes to the read, which the loop runs.
    ASSERT_GT(tunnel->sendMsg(bufferOf({3}), nullptr), 0u);
    ASSERT_TRUE(errorPending(fd, 10000)) << "no answer from the closed port";
    ASSERT_TRUE(runUntil(io, [&] { return !errorPending(fd, 0); })) << "the read never took the refusal";

    relay = std::make_unique<LoopbackUdpSocket>(relayPort);
    ASSERT_EQ(relay->port(), relayPort) << "the relay's port was taken meanwhile";
    const std::vector<uint8_t> answer = datagram({'b', 'a', 'c', 'k'});
    relay->sendTo(answer.data(), answer.size(), port);
    ASSERT_TRUE(runUntil(io, [&] { return !flow->deliveries.empty(); })) << "the tunnel stopped reading";
    EXPECT_EQ(flow->deliveries[0].bytes, bytesOf({'b', 'a', 'c', 'k'}));
    EXPECT_TRUE(flow->closedOutputs.empty());
    EXPECT_EQ(flow->cancels, 0);
    EXPECT_TRUE(tunnel->isRegistered());
}

struct ReplyCase {
    const char* name;
    std::vector<uint8_t> reply;
    bool closeAfter;
};

class TcpTunnelReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(TcpTunnelReply, AReplyThatIsNoAcceptEndsTheFlowWithoutData)
{
    const ReplyCase& c = GetParam();
    kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance();
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    tcp::socket peer(io);
    bool headerRead = false;
    std::vector<uint8_t> header(256);
    acceptor.async_accept(peer, [&](const boost::system::error_code& error) {
        ASSERT_FALSE(error);
        peer.async_read_some(boost::asio::buffer(header), [&](const boost::system::error_code&, size_t) {
            headerRead = true;
            boost::asio::write(peer, boost::asio::buffer(c.reply));
            if (c.closeAfter) {
                peer.close();
            }
        });
    });
    kvproxy::EndPointAdapter endpoint(0x0A000009, 80, 6, "tunnel", 0, 0);
    auto tunnel = std::make_shared<kvproxy::TunnelTcp>(
        kvproxy::OptionInfo(), endpoint, 1, bufferOf(std::vector<uint8_t>(12, 1)), kvproxy::DirectSocketSettings{});
    auto flow = std::make_shared<RecordingSession>();
    flow->output = tunnel;
    tunnel->setSession(flow);
    tunnel->open(io, acceptor.local_endpoint());
    ASSERT_TRUE(runUntil(io, [&] { return flow->aborts > 0; }));
    EXPECT_TRUE(headerRead);
    EXPECT_EQ(flow->inputStarts, 0);
    EXPECT_TRUE(flow->deliveries.empty());
    EXPECT_FALSE(tunnel->isRegistered());
    EXPECT_EQ(tunnel->sendMsg(bufferOf({1, 2}), nullptr), 0u);
    tunnel->cancel();
    tunnel->close();
    EXPECT_EQ(tunnel->sendMsg(bufferOf({1, 2}), nullptr), 0u); // no socket: refused, not "taken"
    EXPECT_EQ(tunnel->keyText(), "tcp:");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TcpTunnelReply,
    ::testing::Values(ReplyCase{"not_a_reply", bytesOf({6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), false},
                      ReplyCase{"refused", bytesOf({5, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), false},
                      ReplyCase{"closed_half_way", bytesOf({5, 0, 0, 0, 0}), true},
                      ReplyCase{"closed_before_any", {}, true}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvtest
