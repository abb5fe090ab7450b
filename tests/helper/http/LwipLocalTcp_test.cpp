// The HTTP filter's local TCP client through the stack: the test plays the far side with segments
// it encodes itself on the fixture's interface. The client connects, writes what its flow sends,
// hands what arrives to the flow in order through its cache (four buffers; beyond that the stack
// keeps the data and offers it again), passes either side's end on as a half-close, and lets its
// connection go whenever the flow does, a connect still under way included.
#include "http/LwipLocalTcp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/ClientConfigure.h"
#include "helper/lwip/LwipTestNetif.h"
#include "helper/session/FlowSessionPeers.h"
#include "helper/session/RecordingSession.h"
#include "lwip/StackTcp.h"
#include "lwip/tcp_priv.h"
#include "support/LogCapture.h"
#include "support/ScriptedTcpSide.h"
#include "support/TcpSegmentCodec.h"

namespace kvtest {
namespace {

using kvproxy::EndPointAdapter;
using kvproxy::FlowSession;
using kvproxy::LwipLocalTcp;

constexpr uint16_t kServerPort = 8080;

// A client side that takes at most `limit` bytes a call (the flow's input is slow).
class SlowClient : public ClientSide {
public:
    size_t sendMsg(const kvproxy::BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& source) override
    {
        if (buffer->size() <= limit) {
            return ClientSide::sendMsg(buffer, source);
        }
        if (limit == 0) {
            return 0;
        }
        kvproxy::BufferPtr part = bufferOf(std::vector<uint8_t>(buffer->data(), buffer->data() + limit));
        return ClientSide::sendMsg(part, source);
    }
    size_t limit = SIZE_MAX;
};

class LocalTcpTest : public LwipTestNetif {
protected:
    void SetUp() override
    {
        LwipTestNetif::SetUp();
        output = std::make_shared<LwipLocalTcp>(EndPointAdapter(ip4Host("10.10.10.1"), kServerPort, 6, "tunnel", 0, 1),
                                                [this](struct tcp_pcb*) {
                                                    ++connectedCalls;
                                                    return false;
                                                });
        session = std::make_shared<FlowSession>(io, client, output);
        session->bind();
    }
    void TearDown() override
    {
        if (session) {
            session->close();
        }
        session.reset();
        output.reset();
        LwipTestNetif::TearDown();
    }
    static uint32_t ip4Host(const char* text) { return ntohl(ip4(text)); }

    // What the stack sent since the last call, decoded.
    std::vector<TcpSegment> sent()
    {
        std::vector<TcpSegment> out;
        for (const Bytes& packet : s_sent) {
            if (auto segment = decodeTcpIpv4(packet)) {
                out.push_back(*segment);
            }
        }
        s_sent.clear();
        return out;
    }
    // The far side's segment on the connection.
    void peer(uint8_t flags, const std::string& data = "") { input(m_far.next(flags, m_clientNext, data)); }
    // Starts the connect and takes the client's SYN; the far side answers to its port.
    void startConnect()
    {
        ASSERT_TRUE(output->netifConnect({boost::asio::ip::make_address("10.10.10.1"), kServerPort}, 0, &m_netif));
        std::vector<TcpSegment> syn = sent();
        ASSERT_EQ(syn.size(), 1u);
        ASSERT_EQ(syn[0].flags & TCP_SYN, TCP_SYN);
        EXPECT_EQ(syn[0].dst, "10.10.10.1");
        EXPECT_EQ(syn[0].dport, kServerPort);
        m_far.dport = syn[0].sport;
        m_clientNext = syn[0].seq + 1;
    }
    // Connects and answers the SYN; the stack's ACK is taken.
    void connect()
    {
        ASSERT_NO_FATAL_FAILURE(startConnect());
        peer(TCP_SYN | TCP_ACK);
        sent();
    }
    std::string received() const { return std::string(client->received.begin(), client->received.end()); }

    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<SlowClient> client = std::make_shared<SlowClient>();
    std::shared_ptr<LwipLocalTcp> output;
    std::shared_ptr<FlowSession> session;
    int connectedCalls = 0;
    // The far side; its port is the client's once the client has sent its SYN.
    ScriptedTcpSide m_far{"10.10.10.1", kServerPort, "10.10.10.2", 0, 5000};
    uint32_t m_clientNext = 0;
};

TEST_F(LocalTcpTest, AConnectedClientCarriesBothDirections)
{
    LogCapture log(kvproxy::FarloLog::Trace);
    // Unconnected: every send is refused and the stack is not touched.
    EXPECT_EQ(output->sendMsg(bufferOf({1, 2, 3}), nullptr), 0u);
    EXPECT_TRUE(s_sent.empty());
    EXPECT_TRUE(log.contains("send http local message failed, tcp socket is null")) << log.text();

    connect();
    EXPECT_TRUE(output->connected());
    EXPECT_EQ(connectedCalls, 1);
    EXPECT_EQ(client->reads, 1) << "the flow's input starts reading once the connection is up";

    EXPECT_EQ(session->sendToOutput(bufferOf({'h', 'e', 'l', 'l', 'o'}), nullptr), 5u);
    std::vector<TcpSegment> data = sent();
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(std::string(data[0].data.begin(), data[0].data.end()), "hello");
    EXPECT_EQ(client->sentBytes, 5u) << "the input may read on";
    m_clientNext += 5;

    peer(TCP_ACK | TCP_PSH, "world");
    EXPECT_EQ(received(), "world");
    EXPECT_EQ(output->cachedCount(), 0u);
}

TEST_F(LocalTcpTest, AFullCacheLeavesTheDataWithTheStackUntilTheFlowTakesIt)
{
    connect();
    client->limit = 0;
    const std::vector<std::string> pieces = {"aa", "bb", "cc", "dd", "ee"};
    for (const std::string& piece : pieces) {
        peer(TCP_ACK | TCP_PSH, piece);
    }
    EXPECT_EQ(output->cachedCount(), 4u) << "the fifth waits in the stack";
    EXPECT_EQ(received(), "");
    // The client takes one byte: the rest of the first buffer stays first.
    client->limit = 1;
    EXPECT_EQ(output->recvMsg(bufferOf({'f'})), 0u) << "a full cache takes nothing more";
    EXPECT_EQ(received(), "a");
    EXPECT_EQ(output->cachedCount(), 4u);
    // All of it: the stack offers the refused piece again on its timer; the first offer finds the
    // cache full still and empties it, the next one is taken.
    client->limit = SIZE_MAX;
    tcp_fasttmr();
    EXPECT_EQ(received(), "aabbccdd");
    tcp_fasttmr();
    EXPECT_EQ(received(), "aabbccddee");
    EXPECT_EQ(output->cachedCount(), 0u);
}

TEST_F(LocalTcpTest, EachSidesEndIsAHalfCloseAndBothEndTheFlow)
{
    connect();
    peer(TCP_ACK | TCP_PSH, "last words");
    peer(TCP_ACK | TCP_FIN);
    EXPECT_EQ(received(), "last words");
    EXPECT_EQ(client->finishes, 1) << "the client gets its end after the data";
    EXPECT_FALSE(session->isClosed()) << "the client may still send";
    EXPECT_EQ(session->sendToOutput(bufferOf({'o', 'k'}), nullptr), 2u);
    session->onInputFinished();
    bool fin = false;
    for (const TcpSegment& s : sent()) {
        fin = fin || (s.flags & TCP_FIN) != 0;
    }
    EXPECT_TRUE(fin) << "the client's end went out behind its data";
    EXPECT_TRUE(session->isClosed());
    // Closing again does nothing.
    output->close();
    output->close();
}

TEST_F(LocalTcpTest, ARefusedConnectResetsTheFlow)
{
    ASSERT_NO_FATAL_FAILURE(startConnect());
    m_far.seq = 0;
    peer(TCP_RST | TCP_ACK);
    EXPECT_FALSE(output->connected());
    EXPECT_TRUE(session->isClosed());
    EXPECT_EQ(client->shutdowns, 1) << "the client's connection is reset, not ended";
}

TEST_F(LocalTcpTest, AFlowThatEndsWhileConnectingTakesTheConnectWithIt)
{
    ASSERT_NO_FATAL_FAILURE(startConnect());
    session->close();
    session.reset();
    output.reset(); // the transport is gone
    // The far side's answer finds no connection: it is reset, and nothing calls back.
    peer(TCP_SYN | TCP_ACK);
    std::vector<TcpSegment> answer = sent();
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.back().flags & TCP_RST, TCP_RST);
    EXPECT_EQ(connectedCalls, 0);
}

TEST_F(LocalTcpTest, AnIpv6RemoteIsRefused)
{
    LogCapture log;
    EXPECT_FALSE(output->netifConnect({boost::asio::ip::make_address("2001:db8::1"), kServerPort}, 0, &m_netif));
    EXPECT_TRUE(log.contains("netifConnect error:")) << log.text();
    EXPECT_TRUE(sent().empty());
}

} // namespace
} // namespace kvtest
