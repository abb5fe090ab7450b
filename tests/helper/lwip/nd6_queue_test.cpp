// Address resolution for a link-layer interface: packets wait for the next hop's advertisement in
// a bounded queue, off-link destinations go through a default router, and none without one.
#include <gtest/gtest.h>

#include "Ip6TestNetif.h"
#include "lwip/priv/nd6_priv.h"
#include "lwip/prot/icmp6.h"

namespace {

using kvtest::addr6;
using kvtest::addrBytes;
using kvtest::Bytes;
using kvtest::fromHex;
using kvtest::ip6Icmp;
using kvtest::kOurs;

class Nd6Queue : public kvtest::Ip6TestNetif {
protected:
    void SetUp() override
    {
        Ip6TestNetif::SetUp();
        m_netif.hwaddr_len = 6;
        const u8_t hw[6] = {0x02, 0, 0, 0, 0, 0x02};
        std::memcpy(m_netif.hwaddr, hw, sizeof(hw));
    }

    void TearDown() override
    {
        m_netif.hwaddr_len = 0;
        Ip6TestNetif::TearDown();
    }

    // An echo request from us to `dst` whose last byte is `tag`, handed to the IPv6 output.
    err_t send(const char* dst, uint8_t tag)
    {
        struct pbuf* p = kvtest::pbufFrom(ip6Icmp(kOurs, dst, {0x80, 0, 0, 0, 0, 1, 0, 1, tag}));
        const ip6_addr_t d = addr6(dst);
        const err_t err = m_netif.output_ip6(&m_netif, p, &d);
        pbuf_free(p);
        return err;
    }
};

const Bytes kPeerHw = fromHex("a1a2a3a4a5a6");

TEST_F(Nd6Queue, PacketsWaitForTheAdvertisementInABoundedQueue)
{
    for (uint8_t tag = 0; tag < 5; ++tag) {
        EXPECT_EQ(send("2001:db8::7", tag), ERR_OK);
    }
    // One multicast solicitation for the on-link peer, nothing else yet.
    ASSERT_EQ(s_sent6.size(), 1u);
    EXPECT_EQ(s_sent6[0][40], ICMP6_TYPE_NS);
    EXPECT_EQ(Bytes(s_sent6[0].begin() + 24, s_sent6[0].begin() + 40), addrBytes("ff02::1:ff00:7"));
    EXPECT_EQ(Bytes(s_sent6[0].begin() + 48, s_sent6[0].begin() + 64), addrBytes("2001:db8::7"));

    s_sent6.clear();
    s_linkDest.clear();
    feed(ip6Icmp("2001:db8::7", kOurs,
                 fromHex("8800000060000000"
                         "20010db8000000000000000000000007"
                         "0201a1a2a3a4a5a6")));
    // The three newest packets go out, in order, to the advertised link-layer address.
    ASSERT_EQ(s_sent6.size(), ND6_MAX_QUEUE_PER_NEIGHBOR);
    for (size_t i = 0; i < s_sent6.size(); ++i) {
        EXPECT_EQ(s_sent6[i].back(), 2 + i);
        EXPECT_EQ(s_linkDest[i], kPeerHw);
    }
    // Resolved: the next packet goes straight out.
    EXPECT_EQ(send("2001:db8::7", 9), ERR_OK);
    ASSERT_EQ(s_sent6.size(), 4u);
    EXPECT_EQ(s_sent6[3].back(), 9);
}

TEST_F(Nd6Queue, TheTimerSendsWhatAReachableNeighbourStillHolds)
{
    EXPECT_EQ(send("fe80::7", 1), ERR_OK);
    const ip6_addr_t peer = addr6("fe80::7");
    const int i = nd6_find_neighbor(&peer);
    ASSERT_GE(i, 0);
    ASSERT_NE(neighbor_cache[i].q, nullptr);
    std::memcpy(neighbor_cache[i].lladdr, kPeerHw.data(), kPeerHw.size());
    neighbor_cache[i].state = ND6_REACHABLE;
    neighbor_cache[i].counter.reachable_time = LWIP_ND6_REACHABLE_TIME;
    s_sent6.clear();
    s_linkDest.clear();
    nd6_tmr();
    ASSERT_EQ(s_sent6.size(), 1u);
    EXPECT_EQ(s_sent6[0].back(), 1);
    EXPECT_EQ(s_linkDest[0], kPeerHw);
    EXPECT_EQ(neighbor_cache[i].q, nullptr);
}

TEST_F(Nd6Queue, OffLinkDestinationsNeedADefaultRouter)
{
    EXPECT_EQ(send("2001:db9::5", 1), ERR_RTE);
    EXPECT_TRUE(s_sent6.empty());

    // A router advertises itself with its link-layer address.
    feed(ip6Icmp("fe80::1", "ff02::1",
                 fromHex("8600000040000708"
                         "0000000000000000"
                         "0101b1b2b3b4b5b6")));
    EXPECT_EQ(send("2001:db9::5", 2), ERR_OK);
    ASSERT_EQ(s_sent6.size(), 1u);
    EXPECT_EQ(Bytes(s_sent6[0].begin() + 24, s_sent6[0].begin() + 40), addrBytes("2001:db9::5"));
    EXPECT_EQ(s_linkDest[0], fromHex("b1b2b3b4b5b6"));
    const ip6_addr_t router = addr6("fe80::1");
    EXPECT_EQ(neighbor_cache[nd6_find_neighbor(&router)].state, ND6_DELAY); // to be confirmed

    // Once the router withdraws, the destination has no next hop again.
    feed(ip6Icmp("fe80::1", "ff02::1",
                 fromHex("8600000040000000"
                         "0000000000000000")));
    EXPECT_EQ(send("2001:db9::5", 3), ERR_RTE);
}

TEST_F(Nd6Queue, OnlyTheCurrentFirstHopMayRedirect)
{
    feed(ip6Icmp("fe80::1", "ff02::1",
                 fromHex("8600000040000708"
                         "0000000000000000"
                         "0101b1b2b3b4b5b6")));
    ASSERT_EQ(send("2001:db9::5", 1), ERR_OK);
    const std::string body = std::string("8900000000000000") + "fe800000000000000000000000000009" +
                             "20010db9000000000000000000000005" + "0201c1c2c3c4c5c6";
    const struct {
        const char* from;
        uint8_t hopLimit;
        const char* linkDest; // of the next packet
    } rows[] = {
        {"fe80::8", 255, "b1b2b3b4b5b6"}, // not the first hop
        {"fe80::1", 64, "b1b2b3b4b5b6"},  // not from the link
        {"fe80::1", 255, "c1c2c3c4c5c6"},
    };
    for (const auto& row : rows) {
        feed(ip6Icmp(row.from, kOurs, fromHex(body), row.hopLimit));
        s_sent6.clear();
        s_linkDest.clear();
        ASSERT_EQ(send("2001:db9::5", 2), ERR_OK);
        ASSERT_EQ(s_linkDest.size(), 1u) << row.from;
        EXPECT_EQ(s_linkDest[0], fromHex(row.linkDest)) << row.from;
    }
}

} // namespace
