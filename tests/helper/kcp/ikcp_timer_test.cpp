// Timers: when a lost segment is sent again in each nodelay mode, when ikcp_check asks for the next
// update, and a link that never answers.
#include <gtest/gtest.h>

#include "helper/kcp/KcpCapture.h"
#include "kcp/priv/ikcp_cb.h"

namespace {

using kvtest::KcpCapture;

struct BackoffCase {
    const char* name;
    int nodelay;
    std::vector<uint32_t> sendTimes; // ms after the first update, for sn 0 with nothing coming back
};

class IkcpBackoff : public testing::TestWithParam<BackoffCase> {};

TEST_P(IkcpBackoff, ResendsAtTheRtoAndBacksOff)
{
    const BackoffCase& c = GetParam();
    KcpCapture core;
    ikcp_nodelay(core.kcp(), c.nodelay, 10, 0, 1);
    ikcp_send(core.kcp(), "x", 1);
    const uint32_t start = 5000;
    std::vector<uint32_t> times;
    for (uint32_t t = start; times.size() < c.sendTimes.size() && t < start + 20000; ++t) {
        ikcp_update(core.kcp(), t);
        for (const auto& datagram : core.take()) {
            for (const auto& seg : kvtest::kcpSegments(datagram)) {
                if (seg.header.cmd == 81) {
                    times.push_back(t - start);
                }
            }
        }
    }
    EXPECT_EQ(times, c.sendTimes);
}

// RTO 200 before any sample, flushed on a 10 ms grid. Off: the first wait adds RTO/8 and each
// timeout doubles; nodelay 1 grows by half of the segment's RTO; nodelay 2 by half the current RTO.
INSTANTIATE_TEST_SUITE_P(Cases, IkcpBackoff,
                         testing::Values(BackoffCase{"nodelay_off", 0, {0, 230, 630, 1430}},
                                         BackoffCase{"nodelay_on", 1, {0, 200, 500, 950}},
                                         BackoffCase{"nodelay_two", 2, {0, 200, 500, 900}}),
                         [](const auto& info) { return info.param.name; });

TEST(IkcpTimer, CheckAsksAtTheIntervalOrTheNextResend)
{
    KcpCapture core;
    ikcp_nodelay(core.kcp(), 1, 3, 1, 1);
    EXPECT_EQ(ikcp_check(core.kcp(), 77), 77U) << "never updated: due now";
    ikcp_update(core.kcp(), 100);
    EXPECT_EQ(ikcp_check(core.kcp(), 100), 103U);
    EXPECT_EQ(ikcp_check(core.kcp(), 103), 103U);
    ikcp_send(core.kcp(), "x", 1);
    ikcp_update(core.kcp(), 103);
    // Interval 100: the resend at 303 comes after the next flush at 203.
    ikcp_nodelay(core.kcp(), -1, 100, -1, -1);
    ikcp_update(core.kcp(), 106);
    EXPECT_EQ(ikcp_check(core.kcp(), 150), 206U);
    EXPECT_EQ(ikcp_check(core.kcp(), 210), 210U);
}

TEST(IkcpTimer, AClockJumpRestartsTheFlushSchedule)
{
    KcpCapture core;
    ikcp_update(core.kcp(), 100);
    ikcp_update(core.kcp(), 100 + 50000);
    EXPECT_EQ(core.kcp()->ts_flush, 100U + 50000U + 100U);
    EXPECT_EQ(ikcp_check(core.kcp(), 100), 100U) << "far behind the schedule: due now";
}

TEST(IkcpTimer, ASegmentSentDeadLinkTimesMarksTheLinkDead)
{
    KcpCapture core;
    ikcp_nodelay(core.kcp(), 1, 10, 0, 1);
    ikcp_send(core.kcp(), "x", 1);
    uint32_t t = 1000;
    for (; core.kcp()->state == 0 && t < 1000 + 3600000; t += 10) {
        ikcp_update(core.kcp(), t);
    }
    EXPECT_EQ(core.kcp()->state, 0xFFFFFFFFU);
    EXPECT_EQ(core.kcp()->snd_buf.front().xmit, 20U);
    EXPECT_EQ(core.kcp()->xmit, 19U);
}

} // namespace
