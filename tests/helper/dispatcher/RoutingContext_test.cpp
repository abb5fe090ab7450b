/*
 * Checks how a routing context is filled from endpoints, payload and host name, since the
 * dispatcher's rules match on these fields. CreateRoutingContext builds the flow form, where the
 * protocol and port decide whether the app protocol is kept and whether a DNS payload replaces the
 * host. Constructing RoutingContext directly gives the per-packet form, which carries a packet
 * ordinal and the raw bytes. A last test covers how OutboundContext flags combine.
 */
#include "dispatcher/RoutingContext.h"

#include "dispatcher/OutboundContext.h"
#include "dispatcher/router/HexMatcher.h"
#include "helper/dispatcher/DispatcherTestSupport.h"

namespace dispatcher {
namespace {

using test::endpoint;
using test::ipv4;

// A DNS query for "WWW.Example.com" (id 0x1234, RD) and the same message with QR set.
const char* const kQuery = "123401000001000000000000037777770745"
                           "78616d706c6503636f6d0000010001";
// Differs from the query in the third byte, 01 against 81: the added top bit is QR, which marks a
// response.
const char* const kResponse = "123481800001000000000000037777770745"
                              "78616d706c6503636f6d0000010001";

PacketBufferPtr bufferOf(const std::string& hex)
{
    std::vector<uint8_t> bytes = hexToBytes(hex);
    return copyPacketBuffer(bytes.data(), bytes.size());
}

// One flow and the fields expected from it. The last member tells whether the payload must also be
// copied out into payloadBytes, which happens for DNS traffic and not for other flows.
struct FlowCase {
    const char* name;
    uint8_t protocol;
    uint16_t port;
    const char* payloadHex; // nullptr: no payload
    const char* host;
    const char* expectedHost;
    const char* expectedAppProtocol;
    bool expectPayloadBytes;
};

class RoutingContextFlow : public ::testing::TestWithParam<FlowCase> {};

TEST_P(RoutingContextFlow, TakesHostProtocolAndPayload)
{
    const FlowCase& c = GetParam();
    auto src = endpoint("192.168.1.2", 40000, c.protocol);
    auto dst = endpoint("10.0.0.1", c.port, c.protocol, "tls");
    // The game mark and id are set on the destination, because that is the endpoint the context
    // takes them from.
    dst->m_isGame = 1;
    dst->setGameId(77);
    PacketBufferPtr payload = c.payloadHex ? bufferOf(c.payloadHex) : nullptr;
    RoutingContextPtr context = CreateRoutingContext(src, dst, payload, c.host);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->kind, 0);
    EXPECT_EQ(context->isGame, 1);
    EXPECT_EQ(context->gameId, 77u);
    EXPECT_EQ(context->tuple.srcIp, ipv4("192.168.1.2"));
    EXPECT_EQ(context->tuple.srcPort, 40000);
    EXPECT_EQ(context->tuple.dstIp, ipv4("10.0.0.1"));
    EXPECT_EQ(context->tuple.dstPort, c.port);
    EXPECT_EQ(context->tuple.protocol, c.protocol);
    EXPECT_EQ(context->host, c.expectedHost);
    EXPECT_EQ(context->appProtocol, c.expectedAppProtocol);
    // Compares the shared pointers, so the context must hold the very same buffer, or null when
    // none was given.
    EXPECT_EQ(context->payload, payload);
    EXPECT_EQ(context->payloadBytes.empty(), !c.expectPayloadBytes);
    if (c.expectPayloadBytes) {
        EXPECT_EQ(context->payloadBytes, hexToBytes(c.payloadHex));
    }
}

// UDP and ICMP drop the "tls" app protocol, while TCP and protocol 47 keep it. A payload on UDP
// port 53 has the last word on the host: a query supplies its own name, and a response, a two-byte
// message or a question cut off after "www" clears the host that was passed in. Without a payload,
// or on port 5353, the given host stays.
INSTANTIATE_TEST_SUITE_P(
    Table, RoutingContextFlow,
    ::testing::Values(
        FlowCase{"TcpKeepsHostAndAppProtocol", 6, 443, nullptr, "api.example.com", "api.example.com", "tls", false},
        FlowCase{"HostIsLowerCasedWithoutRootDot", 6, 443, nullptr, "API.Example.COM.", "api.example.com", "tls",
                 false},
        FlowCase{"UdpHasNoAppProtocol", 17, 443, nullptr, "api.example.com", "api.example.com", "", false},
        FlowCase{"IcmpTakesPacketForm", 1, 0, nullptr, "h", "h", "", false},
        FlowCase{"OtherProtocolTakesStreamForm", 47, 0, nullptr, "h", "h", "tls", false},
        FlowCase{"DnsQueryNameWinsOverHost", 17, 53, kQuery, "other.org", "www.example.com", "", true},
        FlowCase{"DnsResponseDropsHost", 17, 53, kResponse, "other.org", "", "", true},
        FlowCase{"ShortDnsPayloadDropsHost", 17, 53, "1234", "other.org", "", "", true},
        FlowCase{"DnsPortWithoutPayloadKeepsHost", 17, 53, nullptr, "other.org", "other.org", "", false},
        FlowCase{"Port5353IsNotDecoded", 17, 5353, kQuery, "other.org", "other.org", "", false},
        FlowCase{"TruncatedQuestionGivesNoHost", 17, 53, "12340100000100000000000003777777", "x", "", "", true}),
    [](const ::testing::TestParamInfo<FlowCase>& info) { return info.param.name; });

TEST(RoutingContext, NoSourceGivesZeroSourceAndNoDestinationGivesNothing)
{
    kvtest::LogCapture log;
    RoutingContextPtr context = CreateRoutingContext(nullptr, endpoint("10.0.0.1", 80, 6), nullptr, "");
    ASSERT_TRUE(context);
    EXPECT_EQ(context->tuple.srcIp, 0u);
    EXPECT_EQ(context->tuple.srcPort, 0);
    // A missing source is tolerated and leaves zeros, but without a destination there is nothing
    // to route, so the result is null and one line is logged.
    EXPECT_FALSE(CreateRoutingContext(nullptr, nullptr, nullptr, "h"));
    EXPECT_EQ(test::countLines(log, "CreateRoutingContext, but dst ep is nullptr"), 1u);
}

TEST(RoutingContext, PerPacketFormCarriesOrdinalAndBytes)
{
    PacketBufferPtr packet = bufferOf("0a0b0c");
    auto context = std::make_shared<RoutingContext>(endpoint("10.0.0.9", 3074, 17), "Game.Example.", packet, 3);
    EXPECT_EQ(context->kind, 1);
    EXPECT_EQ(context->packetCount, 3);
    // The per-packet form leaves the protocol at 0 although the endpoint says 17, so rules judging
    // such packets cannot rely on it. The host is still lower-cased and loses its root dot.
    EXPECT_EQ(context->tuple.protocol, 0u);
    EXPECT_EQ(context->tuple.dstIp, ipv4("10.0.0.9"));
    EXPECT_EQ(context->tuple.dstPort, 3074);
    EXPECT_EQ(context->payloadBytes, (std::vector<uint8_t>{0x0a, 0x0b, 0x0c}));
    EXPECT_EQ(context->host, "game.example");
}

TEST(OutboundContext, FlagsAccumulate)
{
    OutboundContext context(endpoint("10.0.0.1", 80, 6));
    EXPECT_EQ(context.flags, 0u);
    context.flags |= OUTBOUND_DEEP_CHECK;
    context.flags |= OUTBOUND_FORWARD;
    // The second bit is added by OR, so the deep-check mark survives the forward decision:
    // together they make 6.
    EXPECT_EQ(context.flags, 6u);
}

} // namespace
} // namespace dispatcher
