// The multi-link ping line's relay transports against the test relay, whose data and TLS ports
// echo kind 5 probes: a ping leaves as a probe datagram (or on the TLS stream) and its echo comes
// back to the line's session as the ping text, over IPv4 and, to a relay on ::1, over IPv6.
#include <gtest/gtest.h>

#include "client/BufferManager.h"
#include "helper/session/RecordingSession.h"
#include "helper/session/SessionPeers.h"
#include "ping/multilink/MultiLinkProbe.h"
#include "ping/multilink/MultiLinkTLSPing.h"
#include "ping/multilink/MultiLinkUdpPing.h"
#include "support/Ipv6Loopback.h"

namespace kvtest {
namespace {

kvproxy::BufferPtr ping(const std::string& text)
{
    kvproxy::BufferPtr buffer =
        kvproxy::Singleton<kvproxy::BufferManager>::instance()->allocateSized(static_cast<uint32_t>(text.size()));
    buffer->append(text.data(), text.size());
    return buffer;
}

TEST(MultiLinkProbe, HeaderAndScrambleOfKind5)
{
    kvproxy::BufferPtr buffer = ping("1765700000123");
    kvproxy::multilink::wrapProbe(buffer);
    ASSERT_EQ(buffer->size(), 19u);
    EXPECT_EQ(std::vector<uint8_t>(buffer->data(), buffer->data() + 6),
              (std::vector<uint8_t>{0x00, 0x6E, 0x5D, 0x05, 0x00, 13}));
    EXPECT_NE(std::string(reinterpret_cast<const char*>(buffer->data()) + 6, 13), "1765700000123");
    buffer->advance(6);
    kvproxy::multilink::unwrapReply(buffer);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->data()), buffer->size()), "1765700000123");
}

// The relay's address: its ports listen there and the pings go there.
class MultiLinkPingTest : public ::testing::TestWithParam<bool /* IPv6 */> {
protected:
    void SetUp() override
    {
        if (GetParam() && !ipv6LoopbackUsable()) {
            GTEST_SKIP() << "no IPv6 loopback here: ::1 cannot be bound";
        }
        configureClient();
        TestRelayOptions options = relayOptions();
        if (GetParam()) {
            options.bind = "::1";
        }
        relay = std::make_unique<TestRelay>(options);
        kvproxy::installControlSettings(relaySettings(*relay, nullptr));
    }
    void TearDown() override { kvproxy::installControlSettings(kvproxy::ControlSettings()); }

    std::shared_ptr<kvproxy::EndPointAdapter> destination(uint16_t port) const
    {
        auto destination = GetParam()
                               ? std::make_shared<kvproxy::EndPointAdapter>(boost::asio::ip::address_v6::loopback(),
                                                                            port, 17, "tunnel", 0, 0)
                               : std::make_shared<kvproxy::EndPointAdapter>(0x7F000001, port, 17, "tunnel", 0, 0);
        destination->setGameId(2);
        return destination;
    }

    template <typename Ping> void pingThrough(uint16_t port)
    {
        auto transport = std::make_shared<Ping>();
        transport->init(*io, destination(port));
        auto session = std::make_shared<RecordingSession>();
        transport->setSession(session);
        // Two pings, the first perhaps before the connection is up.
        EXPECT_EQ(transport->sendMsg(ping("1765700000001"), nullptr) > 0, true);
        ASSERT_TRUE(runUntil(*io, [&] { return !session->deliveries.empty(); }));
        transport->sendMsg(ping("1765700000002"), nullptr);
        ASSERT_TRUE(runUntil(*io, [&] { return session->received.size() >= 26; }));
        EXPECT_EQ(std::string(session->received.begin(), session->received.end()), "17657000000011765700000002");
        transport->close();
        EXPECT_EQ(transport->nativeHandle(), -1);
    }

    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::unique_ptr<TestRelay> relay;
};

TEST_P(MultiLinkPingTest, OverUdpToADataPort)
{
    pingThrough<kvproxy::MultiLinkUdpPing>(relay->udpDataPorts[0]);
    EXPECT_GE(relay->counter("udp_probes"), 2);
}

// The switch to the basic flow opens a new socket to the same data port, in the port's family; the
// line goes on over it: the old socket's ended receive is not the line's end, and the echo of the
// next ping comes back through the new one.
TEST_P(MultiLinkPingTest, OverUdpAfterTheSwitchToTheBasicFlow)
{
    auto transport = std::make_shared<kvproxy::MultiLinkUdpPing>();
    transport->init(*io, destination(relay->udpDataPorts[0]));
    auto session = std::make_shared<RecordingSession>();
    transport->setSession(session);
    transport->switchBasicFlow(true);
    size_t sent = 0;
    EXPECT_NO_THROW(sent = transport->sendMsg(ping("1765700000003"), nullptr));
    EXPECT_GT(sent, 0u);
    ASSERT_TRUE(runUntil(*io, [&] { return session->received.size() >= 13 || session->cancels > 0; }));
    EXPECT_EQ(session->cancels, 0);
    EXPECT_EQ(std::string(session->received.begin(), session->received.end()), "1765700000003");
    EXPECT_GE(relay->counter("udp_probes"), 1);
    transport->close();
}

TEST_P(MultiLinkPingTest, OverTlsToTheTlsPort)
{
    pingThrough<kvproxy::MultiLinkTLSPing>(relay->tlsPort);
}

INSTANTIATE_TEST_SUITE_P(Relay, MultiLinkPingTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Ipv6" : "Ipv4"); });

} // namespace
} // namespace kvtest
