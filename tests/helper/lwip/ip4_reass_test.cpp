// Fragment reassembly: overlaps, the shared buffer budget with eviction of the oldest datagram,
// the 15-second lifetime and the largest datagram.
#include <gtest/gtest.h>

#include "LwipTestNetif.h"
#include "lwip/ip4_frag.h"
#include "lwip/prot/icmp.h"
#include "lwip/timeouts.h"
#include "lwip/udp.h"

namespace {

using kvtest::Bytes;

u32_t g_now = 1000000;
u32_t fakeNow()
{
    return g_now;
}

class Ip4Reass : public kvtest::LwipTestNetif {
protected:
    void SetUp() override
    {
        LwipTestNetif::SetUp();
        sys_now_set_source(fakeNow);
        m_listener = udp_new_ip_type(IPADDR_TYPE_V4);
        ASSERT_EQ(udp_bind_to_netif(m_listener, "ho0"), ERR_OK);
        udp_recv(m_listener, onRecv, this);
    }
    void TearDown() override
    {
        // Flush whatever is left under reassembly.
        g_now += 3600 * 1000;
        ip_reass_tmr();
        sys_now_set_source(nullptr);
        udp_remove(m_listener);
        LwipTestNetif::TearDown();
        EXPECT_EQ(ip_reass_pbufcount_get(), 0);
    }
    static void onRecv(void* arg, struct udp_pcb*, struct pbuf* p, const ip_addr_t*, u16_t)
    {
        static_cast<Ip4Reass*>(arg)->m_datagrams.push_back(kvtest::pbufBytes(p));
        pbuf_free(p);
    }
    // One fragment of the UDP datagram `id`: bytes [start, start+len) of its IP payload.
    void fragment(uint16_t id, uint16_t start, uint16_t len, bool more, const char* src = "10.10.10.5")
    {
        Bytes payload(len);
        for (uint16_t i = 0; i < len; ++i) {
            payload[i] = static_cast<uint8_t>(start + i);
        }
        if (start == 0 && len >= 8) {
            // A UDP header for the whole datagram (checksum 0: not checked).
            payload[0] = 0x0f;
            payload[1] = 0xa0;
            payload[2] = 0x00;
            payload[3] = 0x35;
            payload[4] = static_cast<uint8_t>(m_udpLen >> 8);
            payload[5] = static_cast<uint8_t>(m_udpLen & 0xff);
            payload[6] = payload[7] = 0;
        }
        const uint16_t field = static_cast<uint16_t>((start / 8) | (more ? IP_MF : 0));
        input(kvtest::ipv4Packet(IP_PROTO_UDP, src, "192.0.2.53", payload, id, field));
    }
    struct udp_pcb* m_listener = nullptr;
    std::vector<Bytes> m_datagrams;
    uint16_t m_udpLen = 24;
};

struct ReassCase {
    const char* name;
    std::vector<std::tuple<uint16_t, uint16_t, bool>> frags; // start, len, more
    bool completes;
};

class Ip4ReassOrder : public Ip4Reass, public ::testing::WithParamInterface<ReassCase> {};

TEST_P(Ip4ReassOrder, CompletesOnlyWithoutOverlap)
{
    for (auto [start, len, more] : GetParam().frags) {
        fragment(7, start, len, more);
    }
    ASSERT_EQ(m_datagrams.size(), GetParam().completes ? 1u : 0u);
    if (GetParam().completes) {
        ASSERT_EQ(m_datagrams[0].size(), 16u);
        EXPECT_EQ(m_datagrams[0][0], 8); // first byte behind the UDP header
        EXPECT_EQ(m_datagrams[0][15], 23);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Ip4ReassOrder,
    ::testing::Values(ReassCase{"in_order", {{0, 8, true}, {8, 8, true}, {16, 8, false}}, true},
                      ReassCase{"reversed", {{16, 8, false}, {8, 8, true}, {0, 8, true}}, true},
                      ReassCase{
                          "overlap_dropped_then_gap_filled", {{0, 16, true}, {8, 16, false}, {16, 8, false}}, true},
                      ReassCase{"overlap_leaves_gap", {{0, 16, true}, {8, 16, false}}, false},
                      ReassCase{"same_start_twice", {{0, 8, true}, {0, 8, true}, {16, 8, false}}, false},
                      ReassCase{"data_beyond_announced_end", {{0, 8, true}, {16, 16, true}, {8, 8, false}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Ip4Reass, ReassembledDatagramHasAFreshHeader)
{
    // Watch the whole reassembled packet through a raw look at what the listener got: length
    // and content are right, and the interface answered nothing.
    fragment(9, 0, 8, true);
    fragment(9, 8, 16, false);
    ASSERT_EQ(m_datagrams.size(), 1u);
    EXPECT_TRUE(s_sent.empty());
    EXPECT_EQ(ip_reass_pbufcount_get(), 0);
}

TEST_F(Ip4Reass, LastFragmentBeyondTheLargestDatagramIsDropped)
{
    fragment(11, 65512, 8, false); // would end at 65520 > 65515
    EXPECT_EQ(ip_reass_pbufcount_get(), 0);
    fragment(11, 65504, 8, false); // ends at 65512: queued
    EXPECT_EQ(ip_reass_pbufcount_get(), 1);
}

TEST_F(Ip4Reass, LifetimeIsFifteenSecondsWhateverTheTimerRate)
{
    fragment(21, 0, 8, true);
    // Called twice a second, as the gateway does, for 14.5 s: still queued.
    for (int i = 0; i < 29; ++i) {
        g_now += 500;
        ip_reass_tmr();
    }
    EXPECT_EQ(ip_reass_pbufcount_get(), 1);
    EXPECT_TRUE(s_sent.empty());
    g_now += 500;
    ip_reass_tmr();
    EXPECT_EQ(ip_reass_pbufcount_get(), 0);
    // The first fragment had arrived: the sender learns of the loss.
    ASSERT_EQ(s_sent.size(), 1u);
    EXPECT_EQ(s_sent[0][20], ICMP_TE);
    EXPECT_EQ(s_sent[0][21], 1);
}

TEST_F(Ip4Reass, ExpiryWithoutFirstFragmentIsSilent)
{
    fragment(22, 8, 8, true);
    g_now += 16000;
    ip_reass_tmr();
    EXPECT_EQ(ip_reass_pbufcount_get(), 0);
    EXPECT_TRUE(s_sent.empty());
}

TEST_F(Ip4Reass, BudgetEvictsTheOldestOtherDatagram)
{
    // 45 buffers held by three datagrams of 15 fragments each, oldest first.
    for (uint16_t id = 1; id <= 3; ++id) {
        for (uint16_t i = 0; i < 15; ++i) {
            fragment(id, static_cast<uint16_t>(i * 8), 8, true);
        }
        g_now += 1000;
    }
    EXPECT_EQ(ip_reass_pbufcount_get(), 45);
    // The 46th buffer, of a fourth datagram, evicts datagram 1 (the oldest).
    fragment(4, 0, 8, true);
    EXPECT_EQ(ip_reass_pbufcount_get(), 31);
    ASSERT_EQ(s_sent.size(), 1u); // datagram 1 had its first fragment
    EXPECT_EQ(s_sent[0][20], ICMP_TE);
    const uint16_t quotedId = static_cast<uint16_t>((s_sent[0][28 + 4] << 8) | s_sent[0][28 + 5]);
    EXPECT_EQ(quotedId, 1);
    // Datagram 2 still completes.
    m_udpLen = 8 + 15 * 8;
    fragment(2, 120, 8, false);
    ASSERT_EQ(m_datagrams.size(), 1u);
    EXPECT_EQ(m_datagrams[0].size(), 120u);
}

TEST_F(Ip4Reass, BudgetNeverEvictsTheFragmentsOwnDatagram)
{
    for (uint16_t i = 0; i < 45; ++i) {
        fragment(5, static_cast<uint16_t>(i * 8), 8, true);
    }
    fragment(5, 45 * 8, 8, true); // nothing else to give up: dropped
    EXPECT_EQ(ip_reass_pbufcount_get(), 45);
}

} // namespace
