// The IPv6 layer as this system uses it: timers on an empty stack, routing, source selection and
// sends to IPv6 remotes from PCBs without an IPv6 address.
#include "lwip/ip6.h"

#include <gtest/gtest.h>

#include "LwipTestNetif.h"
#include "lwip/ip6_frag.h"
#include "lwip/nd6.h"
#include "lwip/raw.h"
#include "lwip/udp.h"

namespace {

using Ip6 = kvtest::LwipTestNetif;

TEST_F(Ip6, TimersOnAFreshStackSendNothing)
{
    const u16_t flags = m_netif.flags;
    for (int i = 0; i < 5; ++i) {
        nd6_tmr();
        ip6_reass_tmr();
    }
    EXPECT_TRUE(s_sent.empty());
    EXPECT_EQ(m_netif.flags, flags);
    EXPECT_EQ(netif_ip6_addr_state(&m_netif, 0), IP6_ADDR_INVALID);
}

// Routing needs no address, so the interface is still found; it is the source selection that comes
// up empty and makes both sends return ERR_RTE.
TEST_F(Ip6, SendsToIpv6RemotesFailWithoutASourceAddress)
{
    ip_addr_t dst = kvtest::ipAddr("2001:db8::1");
    EXPECT_EQ(ip6_route(nullptr, ip_2_ip6(&dst)), &m_netif);
    EXPECT_EQ(ip6_select_source_address(&m_netif, ip_2_ip6(&dst)), nullptr);

    struct udp_pcb* u = udp_new_ip_type(IPADDR_TYPE_ANY);
    struct pbuf* p = pbuf_alloc(PBUF_TRANSPORT, 4, PBUF_RAM);
    // Sending does not take the pbuf from the caller, so the same one serves the raw send below
    // and is freed once, after both.
    EXPECT_EQ(udp_sendto(u, p, &dst, 53), ERR_RTE);
    struct raw_pcb* r = raw_new_ip_type(IPADDR_TYPE_ANY, IP_PROTO_ICMP);
    EXPECT_EQ(raw_sendto(r, p, &dst), ERR_RTE);
    pbuf_free(p);
    udp_remove(u);
    raw_remove(r);

    netif_set_link_down(&m_netif);
    EXPECT_EQ(ip6_route(nullptr, ip_2_ip6(&dst)), nullptr);
    EXPECT_TRUE(s_sent.empty());
}

TEST_F(Ip6, DestinationMtuFallsBackToTheInterface)
{
    ip_addr_t dst = kvtest::ipAddr("2001:db8::1");
    EXPECT_EQ(nd6_get_destination_mtu(ip_2_ip6(&dst), &m_netif), 1500);
    // Nothing has been learned about this destination, so the interface's MTU applies; without an
    // interface the answer is 1280, the smallest MTU IPv6 permits.
    EXPECT_EQ(nd6_get_destination_mtu(ip_2_ip6(&dst), nullptr), 1280);
}

} // namespace
