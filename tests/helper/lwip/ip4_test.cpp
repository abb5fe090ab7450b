// IPv4 input and output: which packets the interface takes, the echo responder, fragmentation.
#include "lwip/ip4.h"

#include <gtest/gtest.h>

#include "LwipTestNetif.h"
#include "lwip/icmp.h"
#include "lwip/prot/icmp.h"
#include "lwip/udp.h"

namespace {

using kvtest::Bytes;

// Feeds hand-built IPv4 packets to a test interface and checks what the stack takes in, answers
// and sends. The fixture's UDP listener counts datagrams in m_received, while packets the
// interface transmits are read from s_sent; input tests compare these two, and output tests pass a
// pbuf to ip4_output_if and inspect the fragments or the error code. The listener is made after
// the base class sets up and removed before it tears down.
class Ip4 : public kvtest::LwipTestNetif {
protected:
    void SetUp() override
    {
        LwipTestNetif::SetUp();
        m_listener = udp_new_ip_type(IPADDR_TYPE_V4);
        ASSERT_EQ(udp_bind_to_netif(m_listener, "ho0"), ERR_OK);
        udp_recv(m_listener, onRecv, this);
    }
    void TearDown() override
    {
        udp_remove(m_listener);
        LwipTestNetif::TearDown();
    }
    static void onRecv(void* arg, struct udp_pcb*, struct pbuf* p, const ip_addr_t*, u16_t)
    {
        static_cast<Ip4*>(arg)->m_received++;
        pbuf_free(p);
    }
    struct udp_pcb* m_listener = nullptr;
    int m_received = 0;
};

struct AcceptCase {
    const char* name;
    u16_t flags;
    uint8_t proto;
    const char* dst;
    bool reachesUdp;
};

class Ip4Accept : public Ip4, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(Ip4Accept, AcceptAnyFlagsChooseWhatIsTakenIn)
{
    const AcceptCase& c = GetParam();
    // The low byte keeps basic state such as up and link up. The bits above it are replaced, not
    // added to, so a row with 0 has no accept-any flag set.
    m_netif.flags = static_cast<u16_t>((m_netif.flags & 0xff) | c.flags);
    Bytes pk = kvtest::udpPacket("10.10.10.5", 4000, c.dst, 53, {1, 2, 3});
    // Only the protocol byte changes: the TCP and UDP-Lite rows still carry a UDP header, and the
    // IP header checksum is not brought up to date, which input does not depend on.
    pk[9] = c.proto;
    input(pk);
    EXPECT_EQ(m_received, c.reachesUdp ? 1 : 0);
    EXPECT_TRUE(s_sent.empty()) << "no ICMP error for a dropped foreign packet";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Ip4Accept,
    ::testing::Values(
        AcceptCase{"udp_foreign_with_flag", NETIF_FLAG_ACCEPT_ANY_UDP, IP_PROTO_UDP, "192.0.2.53", true},
        AcceptCase{"udp_foreign_without_flag", NETIF_FLAG_ACCEPT_ANY_TCP, IP_PROTO_UDP, "192.0.2.53", false},
        AcceptCase{"tcp_foreign_udp_flag_only", NETIF_FLAG_ACCEPT_ANY_UDP, IP_PROTO_TCP, "192.0.2.53", false},
        AcceptCase{"udplite_foreign", 0x700, IP_PROTO_UDPLITE, "192.0.2.53", false},
        AcceptCase{"udp_broadcast_to_listener", 0, IP_PROTO_UDP, "255.255.255.255", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Ip4, Ipv6IsRefusedAndStaysWithTheCaller)
{
    Bytes v6(40, 0);
    v6[0] = 0x60;
    struct pbuf* p = kvtest::pbufFrom(v6);
    // An error return leaves ownership with the caller, hence the reference count of 1 and the
    // free below.
    EXPECT_EQ(ip_input(p, &m_netif), ERR_VAL);
    EXPECT_EQ(p->ref, 1); // still ours
    pbuf_free(p);
    EXPECT_EQ(ip_input(nullptr, &m_netif), ERR_VAL);
}

TEST_F(Ip4, WrongHeaderChecksumIsProcessedNormally)
{
    Bytes pk = kvtest::udpPacket("10.10.10.5", 4000, "192.0.2.53", 53, {1});
    pk[10] ^= 0xff;
    input(pk);
    EXPECT_EQ(m_received, 1);
}

TEST_F(Ip4, TruncatedAndShortHeadersAreDropped)
{
    Bytes pk = kvtest::udpPacket("10.10.10.5", 4000, "192.0.2.53", 53, {1, 2, 3, 4});
    Bytes shortTotal = pk;
    shortTotal[3] = 10; // total length below the header
    Bytes longTotal = pk;
    longTotal[3] = 200; // beyond what arrived
    Bytes tinyIhl = pk;
    // The low nibble counts 32-bit words: 4 means a 16-byte header, below the 20-byte minimum.
    tinyIhl[0] = 0x44;
    for (const Bytes& bad : {shortTotal, longTotal, tinyIhl, Bytes(pk.begin(), pk.begin() + 12)}) {
        input(bad);
    }
    EXPECT_EQ(m_received, 0);
}

TEST_F(Ip4, EchoForForeignAddressIsAnsweredFromThatAddress)
{
    input(kvtest::icmpEcho("10.10.10.5", "203.0.113.4", htons(0x1234)));
    ASSERT_EQ(s_sent.size(), 1u);
    const Bytes& r = s_sent[0];
    EXPECT_EQ(inet_chksum(r.data(), 20), 0);
    EXPECT_EQ(r[20], ICMP_ER);
    EXPECT_EQ(inet_chksum(r.data() + 20, static_cast<u16_t>(r.size() - 20)), 0);
    uint32_t src;
    uint32_t dst;
    std::memcpy(&src, &r[12], 4);
    std::memcpy(&dst, &r[16], 4);
    EXPECT_EQ(src, kvtest::ip4("203.0.113.4"));
    EXPECT_EQ(dst, kvtest::ip4("10.10.10.5"));
    EXPECT_EQ(r[8], 255); // TTL
}

TEST_F(Ip4, UnknownProtocolToOurAddressGetsProtocolUnreachable)
{
    input(kvtest::ipv4Packet(99, "10.10.10.5", "10.10.10.2", {1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_EQ(s_sent.size(), 1u);
    EXPECT_EQ(s_sent[0][20], ICMP_DUR);
    EXPECT_EQ(s_sent[0][21], ICMP_DUR_PROTO);
    // 20 bytes of IP header, 8 of ICMP header and 28 quoted from the rejected packet: its own
    // 20-byte header and its 8 bytes of payload.
    EXPECT_EQ(s_sent[0].size(), 20u + 8u + 28u);
}

TEST_F(Ip4, LargeDatagramLeavesInThreeFragments)
{
    // A 3000-byte datagram: 2980 bytes behind its header.
    struct pbuf* p = pbuf_alloc(PBUF_TRANSPORT, 2980, PBUF_POOL);
    std::vector<uint8_t> body(2980, 0x5a);
    pbuf_take(p, body.data(), 2980);
    ip4_addr_t dst{kvtest::ip4("10.10.10.5")};
    ASSERT_EQ(ip4_output_if(p, nullptr, &dst, 64, 0, 253, &m_netif), ERR_OK);
    pbuf_free(p);
    ASSERT_EQ(s_sent.size(), 3u);
    const uint16_t sizes[] = {1480, 1480, 20};
    // Offsets count 8-byte blocks: 1480 / 8 = 185 and 2960 / 8 = 370.
    const uint16_t offsets[] = {0, 185, 370};
    for (size_t i = 0; i < 3; ++i) {
        const Bytes& f = s_sent[i];
        EXPECT_EQ(f.size(), sizes[i] + 20u);
        EXPECT_EQ(inet_chksum(f.data(), 20), 0);
        const uint16_t off = static_cast<uint16_t>((f[6] << 8) | f[7]);
        EXPECT_EQ(off & IP_OFFMASK, offsets[i]);
        EXPECT_EQ((off & IP_MF) != 0, i < 2);
        EXPECT_EQ(off & IP_DF, 0);
    }
}

TEST_F(Ip4, FragmentOfAFragmentIsRefused)
{
    Bytes body(2000, 1);
    Bytes pk = kvtest::ipv4Packet(17, "10.10.10.2", "10.10.10.5", body, 9, IP_MF);
    struct pbuf* p = kvtest::pbufFrom(pk, PBUF_RAM);
    // LWIP_IP_HDRINCL says the pbuf already starts with its IP header. At 2020 bytes the packet
    // would need splitting, but its MF bit marks it as a fragment already.
    EXPECT_EQ(ip4_output_if(p, nullptr, LWIP_IP_HDRINCL, 0, 0, 0, &m_netif), ERR_VAL);
    pbuf_free(p);
}

TEST_F(Ip4, MtuTooSmallForOneFragmentBlockIsRefused)
{
    // An MTU that leaves no 8-byte block behind the header must not spin forever.
    m_netif.mtu = 27;
    struct pbuf* p = pbuf_alloc(PBUF_TRANSPORT, 100, PBUF_RAM);
    ip4_addr_t dst{kvtest::ip4("10.10.10.5")};
    // 27 - 20 leaves 7 bytes, and 7 / 8 rounds down to 0 blocks, so the offset would not advance.
    EXPECT_EQ(ip4_output_if(p, nullptr, &dst, 64, 0, 17, &m_netif), ERR_VAL);
    pbuf_free(p);
    EXPECT_TRUE(s_sent.empty());
}

TEST_F(Ip4, RouteNeedsTheInterfaceUp)
{
    ip4_addr_t dst{kvtest::ip4("127.0.0.1")};
    // While the link is up, even a loopback destination is routed to the test interface. With the
    // link down no route is left, so ip4_output returns ERR_RTE and the caller still frees the
    // pbuf.
    EXPECT_EQ(ip4_route(&dst), &m_netif);
    netif_set_link_down(&m_netif);
    EXPECT_EQ(ip4_route(&dst), nullptr);
    struct pbuf* p = pbuf_alloc(PBUF_TRANSPORT, 4, PBUF_RAM);
    EXPECT_EQ(ip4_output(p, nullptr, &dst, 64, 0, 17), ERR_RTE);
    pbuf_free(p);
}

} // namespace
