// The stack's drop counters: each malformed or unwanted packet is counted once, under its
// protocol and reason, and a packet the stack takes counts nothing.
#include "lwip/stats.h"

#include <gtest/gtest.h>

#include <functional>

#include "helper/lwip/LwipTestNetif.h"
#include "lwip/prot/icmp.h"
#include "support/TcpSegmentCodec.h"

namespace {

using kvtest::Bytes;

using ProtoMember = struct stats_proto stats_::*;
using ReasonMember = std::atomic<uint32_t> stats_proto::*;

// A row names the expected counter by two member pointers, first the protocol within the
// statistics, then the reason within that protocol.
struct DropCase {
    const char* name;
    // A function rather than finished bytes, so the packet is built when the test runs and not
    // while the table is set up.
    std::function<Bytes()> packet;
    bool acceptAny; // the interface takes packets for any destination
    ProtoMember proto;
    ReasonMember reason; // nullptr: the packet is taken, nothing is dropped
};

// Works on its own copy and leaves the checksums as they were. The offset is not checked, so it
// must lie inside the packet.
Bytes withByte(Bytes packet, size_t at, uint8_t value)
{
    packet[at] = value;
    return packet;
}

Bytes udpTo(const char* dst, uint16_t port)
{
    return kvtest::udpPacket("10.10.10.5", 4000, dst, port, {1, 2, 3});
}

Bytes tcpSyn(uint16_t port)
{
    kvtest::TcpSegment spec;
    spec.dst = "10.10.10.2";
    spec.dport = port;
    spec.flags = TCP_SYN;
    return kvtest::encodeTcpIpv4(spec);
}

// Adds up the drop totals of all the protocols listed, so a packet also counted under a second
// protocol makes the sum 2.
uint32_t allDrops()
{
    uint32_t sum = 0;
    for (ProtoMember proto : {&stats_::ip4, &stats_::ip4_frag, &stats_::ip6, &stats_::ip6_frag, &stats_::icmp,
                              &stats_::icmp6, &stats_::nd6, &stats_::udp, &stats_::tcp}) {
        sum += (lwip_stats.*proto).drop.load();
    }
    return sum;
}

class StackDrops : public kvtest::LwipTestNetif, public ::testing::WithParamInterface<DropCase> {};

TEST_P(StackDrops, CountedOnceUnderProtocolAndReason)
{
    const DropCase& c = GetParam();
    if (!c.acceptAny) {
        // The accept-any flags lie above the low byte, so this mask clears them and keeps the
        // rest.
        m_netif.flags = static_cast<u16_t>(m_netif.flags & 0xff);
    }
    // Reset directly before the packet, so nothing counted earlier, by the fixture or another
    // test, can enter the results.
    stats_reset();
    input(c.packet());
    if (c.reason == nullptr) {
        EXPECT_EQ(allDrops(), 0u);
        return;
    }
    // Three checks work together: the reason counter and the protocol's total are both 1, and the
    // sum over all protocols rules out a second count elsewhere.
    const struct stats_proto& proto = lwip_stats.*c.proto;
    EXPECT_EQ((proto.*c.reason).load(), 1u);
    EXPECT_EQ(proto.drop.load(), 1u);
    EXPECT_EQ(allDrops(), 1u) << "counted under one protocol only";
}

// Except for the foreign destination, the packets are addressed to the interface or stopped before
// routing matters, so each row fails for its one reason. In the total length row the packet has 20
// + 8 + 3 = 31 bytes, or 0x001f; setting the high byte to 0x10 makes the header claim 0x101f,
// which is 4127. The foreign destination needs accept-any off, because otherwise the IP layer
// would take it. The last row is the counterpart: an answered echo request counts nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, StackDrops,
    ::testing::Values(
        DropCase{"ip4_shorter_than_header", [] { return Bytes{0x45, 0, 0, 10, 0, 0, 0, 0, 64, 17}; }, true,
                 &stats_::ip4, &stats_proto::lenerr},
        DropCase{"ip4_total_length_beyond_data", [] { return withByte(udpTo("10.10.10.2", 53), 2, 0x10); }, true,
                 &stats_::ip4, &stats_proto::lenerr},
        DropCase{"ip4_multicast_source", [] { return kvtest::udpPacket("224.0.0.9", 4000, "10.10.10.2", 53, {1}); },
                 true, &stats_::ip4, &stats_proto::proterr},
        DropCase{"ip4_foreign_destination", [] { return udpTo("192.0.2.53", 53); }, false, &stats_::ip4,
                 &stats_proto::rterr},
        DropCase{"ip4_unknown_protocol",
                 [] {
                     // No handler exists for protocol 200. The address is the interface's own, so
                     // the protocol is the reason and not the route.
                     return kvtest::ipv4Packet(200, "10.10.10.5", "10.10.10.2", {1, 2});
                 },
                 true, &stats_::ip4, &stats_proto::proterr},
        DropCase{"udp_shorter_than_header",
                 [] {
                     // Four bytes cannot hold the UDP header of eight. The IP packet itself is
                     // valid, so the drop belongs to UDP and not to IP.
                     return kvtest::ipv4Packet(IP_PROTO_UDP, "10.10.10.5", "10.10.10.2", {0, 53, 0, 53});
                 },
                 true, &stats_::udp, &stats_proto::lenerr},
        DropCase{"udp_port_zero", [] { return udpTo("10.10.10.2", 0); }, true, &stats_::udp, &stats_proto::proterr},
        DropCase{"udp_no_listener", [] { return udpTo("10.10.10.2", 9999); }, true, &stats_::udp, &stats_proto::rterr},
        DropCase{"icmp_not_an_echo_request", [] { return kvtest::icmpEcho("10.10.10.5", "10.10.10.2", 7, ICMP_TS); },
                 true, &stats_::icmp, &stats_proto::proterr},
        DropCase{"tcp_shorter_than_header",
                 [] { return kvtest::ipv4Packet(IP_PROTO_TCP, "10.10.10.5", "10.10.10.2", Bytes(10, 0)); }, true,
                 &stats_::tcp, &stats_proto::lenerr},
        DropCase{"tcp_no_connection_or_listener", [] { return tcpSyn(9); }, true, &stats_::tcp, &stats_proto::rterr},
        DropCase{"icmp_echo_request_is_answered", [] { return kvtest::icmpEcho("10.10.10.5", "10.10.10.2", 7); }, true,
                 nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
