// UDP demultiplexing order (exact match, connection hash, unconnected match, by-name listener),
// binding rules, the any-source send, and the bound on flow PCBs.
#include "lwip/udp.h"

#include <gtest/gtest.h>

#include "UdpFixture.h"
#include "lwip/icmp.h"

namespace {

using kvtest::Bytes;
using kvtest::Delivery;

using Udp = kvtest::UdpFixture;

struct DemuxCase {
    const char* name;
    int flowMode; // -1 none, 0 plain flow, 1 hashed flow (local 192.0.2.53:53, remote 10.10.10.5:4000)
    const char* dst;
    u16_t dport;
    bool toFlow;
    // The address and port passed to the receive callback. For a hashed flow this is the
    // destination the client sent to, otherwise the client itself.
    const char* seenAddr;
    u16_t seenPort;
};

class UdpDemux : public Udp, public ::testing::WithParamInterface<DemuxCase> {};

TEST_P(UdpDemux, DeliversToTheRightPcbWithTheRightEndpoint)
{
    const DemuxCase& c = GetParam();
    // Without a flow the pointer stays null, and the row must then expect the listener.
    struct udp_pcb* flow =
        c.flowMode >= 0 ? makeFlow(static_cast<u8_t>(c.flowMode), "192.0.2.53", 53, "10.10.10.5", 4000) : nullptr;
    input(kvtest::udpPacket("10.10.10.5", 4000, c.dst, c.dport, {0xAA}));
    ASSERT_EQ(m_deliveries.size(), 1u);
    const Delivery& d = m_deliveries[0];
    EXPECT_EQ(d.pcb, c.toFlow ? flow : m_listener);
    EXPECT_EQ(d.addr, c.seenAddr);
    EXPECT_EQ(d.port, c.seenPort);
    if (!c.toFlow) {
        // The listener learns the original destination.
        EXPECT_EQ(d.listenerRemote, c.dst);
        EXPECT_EQ(d.listenerRemotePort, c.dport);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UdpDemux,
    ::testing::Values(DemuxCase{"listener_only", -1, "192.0.2.53", 53, false, "10.10.10.5", 4000},
                      DemuxCase{"plain_flow_exact", 0, "192.0.2.53", 53, true, "10.10.10.5", 4000},
                      DemuxCase{"plain_flow_other_server_to_listener", 0, "198.51.100.1", 53, false, "10.10.10.5",
                                4000},
                      DemuxCase{"hashed_flow_first_server", 1, "192.0.2.53", 53, true, "192.0.2.53", 53},
                      DemuxCase{"hashed_flow_any_server", 1, "198.51.100.1", 123, true, "198.51.100.1", 123},
                      DemuxCase{"broadcast_to_listener", -1, "255.255.255.255", 67, false, "10.10.10.5", 4000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Udp, DatagramToPortZeroNeverReachesTheListener)
{
    input(kvtest::udpPacket("10.10.10.5", 4000, "192.0.2.53", 53, {1}));
    ASSERT_EQ(m_deliveries.size(), 1u);
    // The listener's remote fields now read 192.0.2.53:53; a datagram to port 0 must not be
    // handed to it with those stale fields (nor with port 0, which nothing can bind).
    input(kvtest::udpPacket("10.10.10.5", 0, "198.51.100.9", 0, {2}));
    EXPECT_EQ(m_deliveries.size(), 1u);
    input(kvtest::udpPacket("10.10.10.5", 4001, "198.51.100.9", 0, {3}));
    EXPECT_EQ(m_deliveries.size(), 1u);
    // The datagrams to port 0 are dropped silently, with no ICMP error in reply.
    EXPECT_TRUE(s_sent.empty());
}

TEST_F(Udp, ListenerIsNeverMatchedByTheListScan)
{
    // Port 0 is the listener's local port; an unconnected scan match would skip the update of its
    // remote fields. The same holds for a client sending from the listener's stale remote port.
    input(kvtest::udpPacket("10.10.10.5", 4000, "192.0.2.53", 53, {1}));
    // The source equals the remote the first datagram left in the listener, so a scan that
    // included it would see a connected match and keep the old fields.
    input(kvtest::udpPacket("192.0.2.53", 53, "198.51.100.7", 443, {2}));
    ASSERT_EQ(m_deliveries.size(), 2u);
    EXPECT_EQ(m_deliveries[1].listenerRemote, "198.51.100.7");
    EXPECT_EQ(m_deliveries[1].listenerRemotePort, 443);
}

TEST_F(Udp, OwnAddressWithoutPcbGetsPortUnreachable)
{
    input(kvtest::udpPacket("10.10.10.5", 4000, "10.10.10.2", 9999, {1, 2, 3, 4}));
    EXPECT_TRUE(m_deliveries.empty());
    ASSERT_EQ(s_sent.size(), 1u);
    // Byte 20 is the first after an IPv4 header without options: the ICMP type, followed by the
    // code.
    EXPECT_EQ(s_sent[0][20], ICMP_DUR);
    EXPECT_EQ(s_sent[0][21], ICMP_DUR_PORT);
}

TEST_F(Udp, FlowRepliesLeaveFromTheOriginalDestination)
{
    struct udp_pcb* flow = makeFlow(0, "192.0.2.53", 53, "10.10.10.5", 4000);
    struct pbuf* p = pbuf_alloc(PBUF_TRANSPORT, 4, PBUF_RAM);
    std::memcpy(p->payload, "pong", 4);
    ASSERT_EQ(udp_send(flow, p), ERR_OK);
    pbuf_free(p);
    ASSERT_EQ(s_sent.size(), 1u);
    const Bytes& r = s_sent[0];
    uint32_t src;
    // The source address sits at offset 12 in network order, the order kvtest::ip4 gives, so the
    // two compare without conversion.
    std::memcpy(&src, &r[12], 4);
    EXPECT_EQ(src, kvtest::ip4("192.0.2.53"));
    // The UDP ports follow the IP header, high byte first: source at 20, destination at 22.
    EXPECT_EQ((r[20] << 8) | r[21], 53);
    EXPECT_EQ((r[22] << 8) | r[23], 4000);
    // The UDP checksum verifies over the pseudo-header.
    ip4_addr_t s{kvtest::ip4("192.0.2.53")}, d{kvtest::ip4("10.10.10.5")};
    struct pbuf* q = kvtest::pbufFrom(Bytes(r.begin() + 20, r.end()), PBUF_RAM);
    // Summing a segment that includes its own correct checksum gives 0.
    EXPECT_EQ(inet_chksum_pseudo(q, IP_PROTO_UDP, q->tot_len, &s, &d), 0);
    pbuf_free(q);

    flow->bind_flags = 0; // without the any-source permission
    p = pbuf_alloc(PBUF_TRANSPORT, 4, PBUF_RAM);
    EXPECT_EQ(udp_send(flow, p), ERR_RTE);
    pbuf_free(p);
}

TEST_F(Udp, BindConflictsUnlessBothReuse)
{
    ip_addr_t server = kvtest::ipAddr("192.0.2.53");
    struct udp_pcb* a = udp_new();
    struct udp_pcb* b = udp_new();
    m_flows = {a, b};
    ASSERT_EQ(udp_bind(a, &server, 53), ERR_OK);
    EXPECT_EQ(udp_bind(b, &server, 53), ERR_USE);
    // One side alone is not enough: b is refused until it has the option as well.
    ip_set_option(a, SOF_REUSEADDR);
    EXPECT_EQ(udp_bind(b, &server, 53), ERR_USE);
    ip_set_option(b, SOF_REUSEADDR);
    EXPECT_EQ(udp_bind(b, &server, 53), ERR_OK);
    // Has no option set, so its bind passes only because the wildcard counts as another address.
    struct udp_pcb* c = udp_new();
    m_flows.push_back(c);
    EXPECT_EQ(udp_bind(c, IP4_ADDR_ANY, 53), ERR_OK) << "0.0.0.0 and a specific address share a port";
}

TEST_F(Udp, HashKeysDifferingInTypeAreDistinct)
{
    struct udp_pcb* v4 = makeFlow(1, "192.0.2.53", 53, "10.10.10.5", 4000);
    struct udp_pcb* other = udp_new_ip_type(IPADDR_TYPE_ANY);
    ASSERT_EQ(udp_bind_netif_mode(other, &m_netif, 1), ERR_OK);
    // Starts as the same address as the first flow's remote; only the type tag is then changed, so
    // the type is the sole difference between the two keys.
    ip_addr_t anyTyped = kvtest::ipAddr("10.10.10.5");
    IP_SET_TYPE_VAL(anyTyped, IPADDR_TYPE_ANY);
    ASSERT_EQ(udp_connect(other, &anyTyped, 4000), ERR_OK);
    m_flows.push_back(other);
    EXPECT_TRUE(v4->in_hash);
    EXPECT_TRUE(other->in_hash) << "same port and bytes, other type: a key of its own";
}

TEST_F(Udp, FloodOfFlowsIsRefusedAtTheBound)
{
    // Counts the PCBs that exist already, the fixture's listener among them, so the loop can make
    // only UDP_MAX_PCBS minus this number.
    const u32_t before = udp_pcb_count();
    std::vector<struct udp_pcb*> made;
    for (;;) {
        struct udp_pcb* pcb = udp_new();
        if (pcb == nullptr) {
            break;
        }
        made.push_back(pcb);
        // Ends the otherwise endless loop if udp_new never refuses.
        ASSERT_LE(made.size(), static_cast<size_t>(UDP_MAX_PCBS));
    }
    EXPECT_EQ(udp_pcb_count(), static_cast<u32_t>(UDP_MAX_PCBS));
    EXPECT_EQ(made.size(), UDP_MAX_PCBS - before);
    // These PCBs are not in m_flows, so the test removes them itself; the count must then return
    // to its starting value.
    for (struct udp_pcb* pcb : made) {
        udp_remove(pcb);
    }
    EXPECT_EQ(udp_pcb_count(), before);
}

} // namespace
