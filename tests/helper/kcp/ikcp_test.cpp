// Settings of a control block: defaults, the duplication count, nodelay bounds and the MTU.
#include <gtest/gtest.h>

#include "helper/kcp/KcpCapture.h"
#include "kcp/priv/ikcp_cb.h"

namespace {

using kvtest::KcpCapture;

// Whether the next flush announces the count: a CTL PUSH (cmd 85) on the wire.
bool flushAnnouncesDup(KcpCapture& core)
{
    // KCP ignores a flush on a block that has never been updated, so the update has to come first.
    // Segments put out by either call are then examined together.
    ikcp_update(core.kcp(), 1000);
    ikcp_flush(core.kcp());
    for (const auto& datagram : core.take()) {
        for (const auto& seg : kvtest::kcpSegments(datagram)) {
            if (seg.header.cmd == IKCP_CMD_CTL_PUSH) {
                return true;
            }
        }
    }
    return false;
}

TEST(Ikcp, CreateGivesThePublishedDefaultsAndDupOne)
{
    KcpCapture core;
    const ikcpcb* kcp = core.kcp();
    EXPECT_EQ(kcp->mtu, 1400U);
    // The payload per segment is the MTU less the 24-byte segment header: 1400 - 24 = 1376.
    EXPECT_EQ(kcp->mss, 1376U);
    EXPECT_EQ(kcp->snd_wnd, 32U);
    EXPECT_EQ(kcp->rcv_wnd, 128U);
    EXPECT_EQ(kcp->rmt_wnd, 128U);
    EXPECT_EQ(kcp->rx_minrto, 100);
    EXPECT_EQ(kcp->rx_rto, 200);
    EXPECT_EQ(kcp->interval, 100U);
    EXPECT_EQ(kcp->fastlimit, 5);
    EXPECT_EQ(kcp->dead_link, 20U);
    EXPECT_EQ(ikcp_getdup(kcp), 1);
    // A count left at its default is not a change, so a fresh block must stay silent about it.
    EXPECT_FALSE(flushAnnouncesDup(core));
}

struct DupCase {
    const char* name;
    int start; // count set first (and its announcement flushed away)
    int count;
    // Expected count once the low byte of `count` has been held to the range 1 to 5.
    uint8_t dup;
    // True exactly in the rows where `dup` differs from `start`.
    bool announced;
};

class IkcpSetDup : public testing::TestWithParam<DupCase> {};

TEST_P(IkcpSetDup, BoundsTheCountAndAnnouncesOnlyAChange)
{
    const DupCase& c = GetParam();
    KcpCapture core;
    // Without the CTL ACK below, an announcement of this start value would still be pending, and
    // same_value (3, then 3) would see a CTL PUSH that the second call did not cause.
    ikcp_setdup(core.kcp(), c.start);
    // Settle the start value: the peer's CTL ACK ends its announcement.
    kvproxy::KcpSegmentHeader ack;
    ack.conv = core.conv();
    ack.cmd = IKCP_CMD_CTL_ACK;
    // 128 is also the default rmt_wnd, so the ACK does not alter the peer's window.
    ack.wnd = 128;
    ASSERT_EQ(core.input(kvtest::kcpSegment(ack)), 0);
    ikcp_setdup(core.kcp(), c.count);
    EXPECT_EQ(ikcp_getdup(core.kcp()), c.dup);
    EXPECT_EQ(flushAnnouncesDup(core), c.announced);
}

// Only the low byte counts, and the bounds apply after that: 261 is 256 + 5 and gives 5, 258 gives
// 2, 300 leaves 44 and is capped to 5, -1 leaves 255 and is capped too. Zero becomes 1, which is a
// change from 3 but not from 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, IkcpSetDup,
    testing::Values(DupCase{"zero_is_one", 1, 0, 1, false}, DupCase{"zero_from_three", 3, 0, 1, true},
                    DupCase{"nine_is_five", 1, 9, 5, true}, DupCase{"same_value", 3, 3, 3, false},
                    DupCase{"low_byte_of_261", 1, 261, 5, true}, DupCase{"low_byte_of_300_capped", 1, 300, 5, true},
                    DupCase{"low_byte_of_258", 1, 258, 2, true}, DupCase{"negative_is_low_byte", 1, -1, 5, true}),
    [](const auto& info) { return info.param.name; });

// No control block: nothing is read or written (and no other block changes).
TEST(Ikcp, SetDupWithoutBlockDoesNothing)
{
    KcpCapture core;
    ikcp_setdup(nullptr, 3);
    EXPECT_EQ(ikcp_getdup(core.kcp()), 1);
    EXPECT_FALSE(flushAnnouncesDup(core));
}

struct NodelayCase {
    const char* name;
    int nodelay, interval, resend, nc;
    uint32_t wantInterval;
    int32_t wantMinRto;
    int wantResend, wantNc;
};

class IkcpNodelay : public testing::TestWithParam<NodelayCase> {};

// Each row starts from a fresh block, so a negative argument shows up as the default: interval
// 100, minimum RTO 100, resend 0, nc 0.
TEST_P(IkcpNodelay, SetsTheFieldsWithTheLowerIntervalFloor)
{
    const NodelayCase& c = GetParam();
    KcpCapture core;
    EXPECT_EQ(ikcp_nodelay(core.kcp(), c.nodelay, c.interval, c.resend, c.nc), 0);
    EXPECT_EQ(core.kcp()->interval, c.wantInterval);
    EXPECT_EQ(core.kcp()->rx_minrto, c.wantMinRto);
    EXPECT_EQ(core.kcp()->fastresend, c.wantResend);
    EXPECT_EQ(core.kcp()->nocwnd, c.wantNc);
}

// The interval is held to 3..5000 here: 0 becomes 3, 4 stays, 9000 becomes 5000. The minimum RTO
// is 30 with nodelay 1 and 100 with nodelay 0.
INSTANTIATE_TEST_SUITE_P(Cases, IkcpNodelay,
                         testing::Values(NodelayCase{"tunnel_settings", 1, 3, 1, 1, 3, 30, 1, 1},
                                         NodelayCase{"interval_zero", 1, 0, 1, 1, 3, 30, 1, 1},
                                         NodelayCase{"interval_four_kept", 1, 4, 2, 0, 4, 30, 2, 0},
                                         NodelayCase{"interval_capped", 0, 9000, 0, 0, 5000, 100, 0, 0},
                                         NodelayCase{"negatives_keep", -1, -1, -1, -1, 100, 100, 0, 0}),
                         [](const auto& info) { return info.param.name; });

// ikcp_interval has a floor of 10, so the 3 that ikcp_nodelay accepts becomes 10 here; the cap of
// 5000 is the same.
TEST(Ikcp, IntervalAloneKeepsThePublishedFloor)
{
    KcpCapture core;
    ikcp_interval(core.kcp(), 3);
    EXPECT_EQ(core.kcp()->interval, 10U);
    ikcp_interval(core.kcp(), 6000);
    EXPECT_EQ(core.kcp()->interval, 5000U);
}

// A refused MTU must leave the old one in force. An accepted one moves mss with it (50 - 24 = 26)
// and sizes the buffer for three datagrams plus a header each: 3 * 1524 = 4572 bytes at 1500.
TEST(Ikcp, SetMtuRefusesBelowFiftyAndResizesTheBuffer)
{
    KcpCapture core;
    EXPECT_EQ(ikcp_setmtu(core.kcp(), 49), -1);
    EXPECT_EQ(core.kcp()->mtu, 1400U);
    EXPECT_EQ(ikcp_setmtu(core.kcp(), 50), 0);
    EXPECT_EQ(core.kcp()->mss, 26U);
    EXPECT_EQ(ikcp_setmtu(core.kcp(), 1500), 0);
    EXPECT_EQ(core.kcp()->mss, 1476U);
    EXPECT_EQ(core.kcp()->buffer.size(), 3U * (1500 + 24));
}

// A receive window of 16 ends up as 128, while 512 is taken as given. Zero means "leave as is", so
// the send window stays at 64.
TEST(Ikcp, WindowSizesKeepOldValuesAndTheReceiveFloor)
{
    KcpCapture core;
    ikcp_wndsize(core.kcp(), 64, 16);
    EXPECT_EQ(core.kcp()->snd_wnd, 64U);
    EXPECT_EQ(core.kcp()->rcv_wnd, 128U);
    ikcp_wndsize(core.kcp(), 0, 512);
    EXPECT_EQ(core.kcp()->snd_wnd, 64U);
    EXPECT_EQ(core.kcp()->rcv_wnd, 512U);
}

TEST(Ikcp, GetConvReadsTheFirstFourBytesLittleEndian)
{
    const uint8_t datagram[] = {0x44, 0x33, 0x22, 0x11, 81};
    EXPECT_EQ(ikcp_getconv(datagram, sizeof datagram), 0x11223344U);
    // Three bytes cannot hold a conversation id; the result is 0, the same value a real id of 0
    // would give.
    EXPECT_EQ(ikcp_getconv(datagram, 3), 0U);
}

} // namespace
