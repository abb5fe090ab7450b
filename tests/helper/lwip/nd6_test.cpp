// Neighbour discovery on an interface that has IPv6 addresses: the timer's solicitations and
// duplicate-address probes, answers to solicitations, and hostile or malformed messages.
#include "lwip/nd6.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Ip6TestNetif.h"
#include "lwip/priv/nd6_priv.h"
#include "lwip/prot/icmp6.h"

namespace {

using kvtest::addr6;
using kvtest::addrBytes;
using kvtest::Bytes;
using kvtest::fromHex;
using kvtest::icmp6Checksum;
using kvtest::ip6Icmp;
using kvtest::kOurs;
using kvtest::kOursHex;

using Nd6 = kvtest::Ip6TestNetif;

// Each tick sends one solicitation while the entry is unresolved. After three, the fourth tick
// frees an ordinary neighbour, but a router is kept and solicited a fourth time, hence the counts
// of 3 and 4 below.
TEST_F(Nd6, UnresolvedNeighboursAreSolicitedThreeTimesThenFreed)
{
    struct Row {
        u8_t state;
        u8_t isrouter;
        // An INCOMPLETE entry has no link-layer address yet, so it is asked for through the
        // solicited-node group, ff02::1:ff plus the low 24 bits of the address. A PROBE entry is
        // asked directly.
        const char* firstDest; // where the solicitations go
        bool freed;
    };
    const Row rows[] = {
        {ND6_INCOMPLETE, 0, "ff02::1:ff00:7", true},
        {ND6_PROBE, 0, "2001:db8::7", true},
        {ND6_INCOMPLETE, 1, "ff02::1:ff00:7", false},
    };
    for (const Row& row : rows) {
        s_sent6.clear();
        const ip6_addr_t peer = addr6("2001:db8::7");
        const int i = nd6_new_neighbor(&peer, &m_netif);
        ASSERT_GE(i, 0);
        neighbor_cache[i].state = row.state;
        neighbor_cache[i].isrouter = row.isrouter;
        for (int t = 0; t < 4; ++t) {
            nd6_tmr();
        }
        ASSERT_GE(s_sent6.size(), 3u) << int(row.state);
        for (const Bytes& pk : s_sent6) {
            EXPECT_EQ(Bytes(pk.begin() + 24, pk.begin() + 40), addrBytes(row.firstDest));
            EXPECT_EQ(pk[40], ICMP6_TYPE_NS);
            // Receivers drop neighbour discovery messages whose hop limit is not 255, since a
            // lower value means a router forwarded them.
            EXPECT_EQ(pk[7], 255);
            EXPECT_EQ(Bytes(pk.begin() + 48, pk.begin() + 64), addrBytes("2001:db8::7"));
        }
        EXPECT_EQ(s_sent6.size(), row.freed ? 3u : 4u);
        EXPECT_EQ(nd6_find_neighbor(&peer) < 0, row.freed);
        // The router's entry survives its ticks, so the cache is emptied for whatever follows.
        nd6_cleanup_netif(&m_netif);
    }
}

TEST_F(Nd6, ResolvedNeighboursAgeThroughTheirStates)
{
    const struct {
        u8_t from;
        // Milliseconds for REACHABLE, where a tick takes off 1000: 2000 lasts one tick and runs
        // out on the second. For DELAY it is a number of ticks, so 2 also ends on the second.
        u32_t counter;
        int ticks;
        u8_t to;
    } rows[] = {
        {ND6_REACHABLE, 2000, 1, ND6_REACHABLE},
        {ND6_REACHABLE, 2000, 2, ND6_STALE},
        {ND6_STALE, 0, 5, ND6_STALE},
        {ND6_DELAY, 2, 1, ND6_DELAY},
        {ND6_DELAY, 2, 2, ND6_PROBE},
    };
    for (const auto& row : rows) {
        const ip6_addr_t peer = addr6("2001:db8::7");
        const int i = nd6_new_neighbor(&peer, &m_netif);
        ASSERT_GE(i, 0);
        neighbor_cache[i].state = row.from;
        // The counter is a union in lwIP, so writing this member also sets the delay count for the
        // DELAY rows.
        neighbor_cache[i].counter.reachable_time = row.counter;
        s_sent6.clear();
        for (int t = 0; t < row.ticks; ++t) {
            nd6_tmr();
        }
        EXPECT_EQ(neighbor_cache[i].state, row.to) << int(row.from) << " after " << row.ticks;
        EXPECT_TRUE(s_sent6.empty()); // nothing is solicited before the probing starts
        nd6_cleanup_netif(&m_netif);
    }
}

// The first tick sends the duplicate-address probe, and the second, having heard no objection,
// promotes the address without probing again.
TEST_F(Nd6, TentativeAddressProbesOnceThenBecomesPreferred)
{
    netif_ip6_addr_set_state(&m_netif, 1, IP6_ADDR_TENTATIVE);
    nd6_tmr();
    ASSERT_EQ(s_sent6.size(), 1u);
    const Bytes& ns = s_sent6[0];
    EXPECT_EQ(Bytes(ns.begin() + 8, ns.begin() + 24), Bytes(16, 0)); // from the unspecified address
    EXPECT_EQ(Bytes(ns.begin() + 24, ns.begin() + 40), addrBytes("ff02::1:ff00:2"));
    // 40 bytes of IPv6 header, 8 of ICMPv6 and 16 of target address make 64; a link-layer option
    // would add 8 more.
    EXPECT_EQ(ns.size(), 64u); // no link-layer option from the unspecified address
    nd6_tmr();
    EXPECT_EQ(netif_ip6_addr_state(&m_netif, 1), IP6_ADDR_PREFERRED);
    EXPECT_EQ(s_sent6.size(), 1u);
}

TEST_F(Nd6, RouterSolicitationsOnlyWhileAllowedAndSlotZeroUsable)
{
    const struct {
        u8_t state0;
        size_t expected;
    } rows[] = {{IP6_ADDR_PREFERRED, 2}, {IP6_ADDR_DUPLICATED, 0}, {IP6_ADDR_INVALID, 0}};
    for (const auto& row : rows) {
        s_sent6.clear();
        // The number of solicitations still allowed. Each one sent uses it up, so a usable slot 0
        // gives exactly two.
        m_netif.rs_count = 2;
        netif_ip6_addr_set_state(&m_netif, 0, row.state0);
        // Router solicitations are spaced several ticks apart, so twelve ticks leave room for both
        // and would also show a third.
        for (int t = 0; t < 12; ++t) {
            nd6_tmr();
        }
        EXPECT_EQ(s_sent6.size(), row.expected);
        for (const Bytes& pk : s_sent6) {
            EXPECT_EQ(pk[40], ICMP6_TYPE_RS);
            EXPECT_EQ(Bytes(pk.begin() + 24, pk.begin() + 40), addrBytes("ff02::2"));
        }
    }
}

// Each bad row breaks one rule, and silence is the expected result. Option lengths count 8-byte
// units: 0101 followed by six bytes is whole, 0100 would never advance the option walk, and 0102
// claims 16 bytes where 8 remain.
TEST_F(Nd6, SolicitationsAreAnsweredOnlyWhenWellFormedAndForUs)
{
    const std::string nsHead = "8700000000000000";
    struct Row {
        const char* name;
        Bytes icmp;
        uint8_t hopLimit;
        bool badSum;
        bool answered;
    };
    const Row rows[] = {
        {"ours", fromHex(nsHead + kOursHex + "0101aabbccddeeff"), 255, false, true},
        {"not ours", fromHex(nsHead + "20010db8000000000000000000000009"), 255, false, false},
        {"hop limit", fromHex(nsHead + kOursHex), 64, false, false},
        {"checksum", fromHex(nsHead + kOursHex), 255, true, false},
        {"truncated", fromHex(nsHead + "20010db80000"), 255, false, false},
        {"zero-length option", fromHex(nsHead + kOursHex + "0100aabbccddeeff"), 255, false, false},
        {"option past the end", fromHex(nsHead + kOursHex + "0102aabbccddeeff"), 255, false, false},
        {"odd tail", fromHex(nsHead + kOursHex + "01"), 255, false, false},
    };
    for (const Row& row : rows) {
        s_sent6.clear();
        feed(ip6Icmp("fe80::1", kOurs, row.icmp, row.hopLimit, row.badSum));
        ASSERT_EQ(s_sent6.size(), row.answered ? 1u : 0u) << row.name;
        if (row.answered) {
            const Bytes& na = s_sent6[0];
            EXPECT_EQ(na[40], ICMP6_TYPE_NA);
            EXPECT_EQ(na[44], ND6_FLAG_SOLICITED | ND6_FLAG_OVERRIDE);
            EXPECT_EQ(Bytes(na.begin() + 24, na.begin() + 40), addrBytes("fe80::1"));
            EXPECT_EQ(Bytes(na.begin() + 48, na.begin() + 64), addrBytes(kOurs));
            const uint8_t sum[2] = {na[42], na[43]};
            Bytes msg(na.begin() + 40, na.end());
            // The checksum is computed with its own field as zero, so the sent value is saved
            // first and the field cleared before recomputing over the addresses at offsets 8 and
            // 24.
            msg[2] = msg[3] = 0;
            EXPECT_EQ(icmp6Checksum(&na[8], &na[24], msg), (sum[0] << 8) | sum[1]);
        }
    }
}

// Two ways to learn that the address is taken: its owner advertises it, or another node, sending
// from the unspecified address, probes for it at the same time. Neither may draw an answer,
// because a tentative address is not ours to defend yet.
TEST_F(Nd6, AnswersForATentativeAddressMarkItDuplicated)
{
    const struct {
        const char* name;
        const char* src;
        const char* dst;
        std::string icmp;
    } rows[] = {
        {"advertisement", "fe80::1", "ff02::1", std::string("8800000020000000") + kOursHex},
        {"probe", "::", "ff02::1:ff00:2", std::string("8700000000000000") + kOursHex},
    };
    for (const auto& row : rows) {
        // The previous row left the address duplicated, so it is made tentative again.
        netif_ip6_addr_set_state(&m_netif, 1, IP6_ADDR_TENTATIVE);
        feed(ip6Icmp(row.src, row.dst, fromHex(row.icmp)));
        EXPECT_EQ(netif_ip6_addr_state(&m_netif, 1), IP6_ADDR_DUPLICATED) << row.name;
        EXPECT_TRUE(s_sent6.empty()) << row.name;
    }
}

// With every slot filled, a solicitation from an unknown sender brings a link-layer address worth
// caching. A STALE entry is given up for it, while REACHABLE ones stay and the sender is not
// remembered. The answer goes out in both cases.
TEST_F(Nd6, AFullNeighbourCacheGivesWayOnlyToStaleEntries)
{
    for (const u8_t fillState : {ND6_STALE, ND6_REACHABLE}) {
        for (int i = 0; i < LWIP_ND6_NUM_NEIGHBORS; ++i) {
            const std::string src = "2001:db8::1" + std::to_string(i);
            const ip6_addr_t a = addr6(src.c_str());
            const int n = nd6_new_neighbor(&a, &m_netif);
            ASSERT_GE(n, 0);
            neighbor_cache[n].state = fillState;
        }
        s_sent6.clear();
        feed(ip6Icmp("2001:db8::99", kOurs, fromHex(std::string("8700000000000000") + kOursHex + "0101a1a2a3a4a5a6")));
        EXPECT_EQ(s_sent6.size(), 1u); // answered either way
        const ip6_addr_t newcomer = addr6("2001:db8::99");
        EXPECT_EQ(nd6_find_neighbor(&newcomer) >= 0, fillState == ND6_STALE) << int(fillState);
        nd6_cleanup_netif(&m_netif);
    }
}

TEST_F(Nd6, SolicitedAdvertisementMakesANeighbourReachable)
{
    const ip6_addr_t peer = addr6("2001:db8::7");
    // The entry is created first, so the advertisement has a neighbour to update. Its flag byte 40
    // marks it as solicited, which is what confirms reachability, and option 02 carries the
    // link-layer address.
    const int i = nd6_new_neighbor(&peer, &m_netif);
    ASSERT_GE(i, 0);
    feed(ip6Icmp("2001:db8::7", kOurs,
                 fromHex("8800000040000000"
                         "20010db8000000000000000000000007"
                         "0201a1a2a3a4a5a6")));
    EXPECT_EQ(neighbor_cache[i].state, ND6_REACHABLE);
    EXPECT_EQ(neighbor_cache[i].lladdr[0], 0xa1);
    EXPECT_EQ(neighbor_cache[i].lladdr[5], 0xa6);
}

// One good advertisement is checked field by field, then broken variants are sent to show that the
// MTU they carry is not taken.
TEST_F(Nd6, RouterAdvertisementSetsRouterPrefixAndMtu)
{
    const std::string raHead = "8600000040000708"
                               "0000000000000000"; // lifetime 0x0708 s
    const std::string mtu1400 = "0501000000000578";
    // Type 3, 4 units of 8 bytes, prefix length 0x40 = 64, flags, valid lifetime 0xe10 = 3600 s,
    // preferred lifetime 0x708 = 1800 s, a reserved word and the prefix. The list's timer is
    // checked against the valid lifetime.
    const std::string prefix = "0304"
                               "40c0"
                               "00000e10"
                               "00000708"
                               "00000000"
                               "20010db8000100000000000000000000";
    m_netif.rs_count = 3;
    feed(ip6Icmp("fe80::1", "ff02::1", fromHex(raHead + mtu1400 + prefix)));
    EXPECT_EQ(m_netif.mtu6, 1400);
    // Hearing a router ends the soliciting, so the three left over are cancelled.
    EXPECT_EQ(m_netif.rs_count, 0);
    ASSERT_NE(default_router_list[0].neighbor_entry, nullptr);
    EXPECT_EQ(default_router_list[0].invalidation_timer, 0x708u);
    EXPECT_TRUE(default_router_list[0].neighbor_entry->isrouter);
    EXPECT_EQ(prefix_list[0].netif, &m_netif);
    EXPECT_EQ(prefix_list[0].invalidation_timer, 0xe10u);

    // Malformed or off-link advertisements change nothing.
    const struct {
        const char* name;
        const char* src;
        // The zero-length option comes after a correct MTU option, so that row passes only if the
        // options are all checked before the first is applied. In the code row, substr(4) drops
        // the type and code digits so that 8601 can replace them.
        std::string icmp;
        uint8_t hopLimit;
    } bad[] = {
        {"MTU option of the wrong size", "fe80::1", raHead + "05020000000005780000000000000000", 255},
        {"not link-local", "2001:db8::1", raHead + mtu1400, 255},
        {"hop limit", "fe80::1", raHead + mtu1400, 254},
        {"zero-length option", "fe80::1", raHead + mtu1400 + "0300000000000000", 255},
        {"code", "fe80::1", "8601" + raHead.substr(4) + mtu1400, 255},
    };
    for (const auto& row : bad) {
        // Cleared before each message, so even the 1400 already learned would show up if it were
        // set again.
        m_netif.mtu6 = 0;
        feed(ip6Icmp(row.src, "ff02::1", fromHex(row.icmp), row.hopLimit));
        EXPECT_EQ(m_netif.mtu6, 0) << row.name;
    }
}

// Everything neighbour discovery keeps: the caches and lists, and what it set on the interface.
Bytes nd6State(const struct netif& nif)
{
    // Raw bytes of whole tables, pointers and padding included, so snapshots are good only for
    // comparing with each other within one run. The MTU and solicitation count are added because
    // advertisements change them on the interface, outside the tables.
    Bytes out;
    const auto add = [&out](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    add(neighbor_cache, sizeof(neighbor_cache));
    add(destination_cache, sizeof(destination_cache));
    add(prefix_list, sizeof(prefix_list));
    add(default_router_list, sizeof(default_router_list));
    add(&nif.mtu6, sizeof(nif.mtu6));
    add(&nif.rs_count, sizeof(nif.rs_count));
    return out;
}

// A router advertisement with an MTU and a prefix option, cut at every length and sent as each
// message type: a cut inside a field or an option teaches nothing and draws nothing. Cuts at a
// message's end (the fixed part, then each whole option) leave well-formed messages, which may
// be taken; the state is cleared after them. The whole advertisement is taken, so what the cut
// ones leave alone is there to be changed.
TEST_F(Nd6, TruncatedMessagesAreDroppedAtEveryLength)
{
    const Bytes full = fromHex("8600000040000708"
                               "0000000000000000"
                               "0501000000000578"
                               "0304"
                               "40c0"
                               "00000e10"
                               "00000708"
                               "00000000"
                               "20010db8000100000000000000000000");
    const struct {
        icmp6_type type;
        // For an advertisement, 16 is the fixed part and 24 adds the MTU option. Solicitations and
        // advertisements of neighbours need 8 + 16 = 24 bytes, a redirect 8 + 16 + 16 = 40, and
        // packet too big 8 plus the quoted 40-byte header, 48.
        std::vector<size_t> wellFormed; // lengths at which the cut is a whole message
    } types[] = {
        {ICMP6_TYPE_RA, {16, 24}},
        {ICMP6_TYPE_NS, {24}},
        {ICMP6_TYPE_NA, {24}},
        {ICMP6_TYPE_RD, {40}},
        // The quoted packet may be cut anywhere once its IPv6 header is whole.
        {ICMP6_TYPE_PTB, {48, 49, 50, 51, 52, 53, 54, 55}},
    };
    const u16_t mtu6 = m_netif.mtu6;
    const u8_t rsCount = m_netif.rs_count;
    Bytes before = nd6State(m_netif);
    for (const auto& t : types) {
        // The full 56 bytes are left out here, as they are sent whole at the end.
        for (size_t len = 0; len < full.size(); ++len) {
            Bytes icmp(full.begin(), full.begin() + static_cast<long>(len));
            // At length 0 there is no type byte to overwrite; the packet then has an IPv6 header
            // and no message.
            if (!icmp.empty()) {
                icmp[0] = t.type;
            }
            feed(ip6Icmp("fe80::1", kOurs, icmp));
            if (std::find(t.wellFormed.begin(), t.wellFormed.end(), len) != t.wellFormed.end()) {
                nd6_cleanup_netif(&m_netif);
                m_netif.mtu6 = mtu6;
                m_netif.rs_count = rsCount;
                s_sent6.clear();
                // Taken afresh, since the cleanup need not restore the tables byte for byte to
                // what they were before.
                before = nd6State(m_netif);
                continue;
            }
            // Fatal, because state changed by one cut would make each later comparison fail as
            // well.
            ASSERT_EQ(nd6State(m_netif), before) << "type " << int(t.type) << " cut to " << len << " bytes";
            ASSERT_TRUE(s_sent6.empty()) << "type " << int(t.type) << " cut to " << len << " bytes";
        }
    }
    feed(ip6Icmp("fe80::1", kOurs, full));
    EXPECT_NE(nd6State(m_netif), before);
    EXPECT_EQ(m_netif.mtu6, 1400);
    EXPECT_NE(default_router_list[0].neighbor_entry, nullptr);
}

TEST_F(Nd6, PacketTooBigLowersThePathMtuButNotBelowTheMinimum)
{
    // The rows build on each other through the destination's stored path MTU: 1300 is taken, 1400
    // cannot raise it again, and 500 is held at IPv6's minimum of 1280.
    const struct {
        uint32_t mtu;
        u16_t expected;
    } rows[] = {{1300, 1300}, {1400, 1300}, {500, 1280}};
    for (const auto& row : rows) {
        Bytes icmp = fromHex("0200000000000000");
        // The MTU is a big-endian word at bytes 4 to 7: 1300 is 0x514, stored as 00 00 05 14.
        icmp[4] = static_cast<uint8_t>(row.mtu >> 24);
        icmp[5] = static_cast<uint8_t>(row.mtu >> 16);
        icmp[6] = static_cast<uint8_t>(row.mtu >> 8);
        icmp[7] = static_cast<uint8_t>(row.mtu);
        // The quoted packet tells which path is meant: its destination, not the sender of the
        // error, is the address whose MTU drops.
        const Bytes quoted = ip6Icmp(kOurs, "2001:db8::99", fromHex("8000000000010001"));
        icmp.insert(icmp.end(), quoted.begin(), quoted.end());
        // Any router along the path may send this error, so a hop limit of 60 is fine here, unlike
        // for neighbour discovery messages.
        feed(ip6Icmp("2001:db8::fe", kOurs, icmp, 60));
        const ip6_addr_t dst = addr6("2001:db8::99");
        EXPECT_EQ(nd6_get_destination_mtu(&dst, &m_netif), row.expected) << row.mtu;
    }
}

} // namespace
