// The figures every delay detector reports: the running minimum, maximum and average since the
// start, the median and deviation of the last 1,200 delays, the loss as a fraction, and the rule
// that raises the unreachable event.
#include "ping/detector/DelayStatistics.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include "ping/detector/DelayDetector.h"

namespace kvproxy {
namespace {

struct FiguresCase {
    const char* name;
    std::vector<int64_t> delays;
    uint32_t sent;
    uint32_t lost;
    int32_t min, max, avg, middle;
    double stdev, loss;
};

class Figures : public ::testing::TestWithParam<FiguresCase> {};

TEST_P(Figures, FromTheAccounting)
{
    const FiguresCase& c = GetParam();
    DelayAccounting accounting;
    for (uint32_t i = 0; i < c.sent; ++i) {
        accounting.countSent();
    }
    for (uint32_t i = 0; i < c.lost; ++i) {
        accounting.countLost();
    }
    for (const int64_t delay : c.delays) {
        accounting.book(delay);
    }
    const DelayFigures f = delayFigures(accounting.summary(), accounting.delays());
    EXPECT_EQ(f.pingCount, c.sent);
    EXPECT_EQ(f.delayMin, c.min);
    EXPECT_EQ(f.delayMax, c.max);
    EXPECT_EQ(f.delayAvg, c.avg);
    EXPECT_EQ(f.delayMiddle, c.middle);
    EXPECT_DOUBLE_EQ(f.delayStdev, c.stdev);
    EXPECT_DOUBLE_EQ(f.packLoss, c.loss);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Figures,
    ::testing::Values(FiguresCase{"nothing_yet", {}, 0, 0, -1, -1, -1, -1, 0.0, 0.0},
                      FiguresCase{"all_lost", {}, 3, 3, -1, -1, -1, -1, 0.0, 1.0},
                      FiguresCase{"one_delay", {37}, 1, 0, 37, 37, 37, 37, 0.0, 0.0},
                      FiguresCase{"even_count_takes_upper_middle", {10, 20, 30, 40}, 4, 0, 10, 40, 25, 30, 11.18, 0.0},
                      FiguresCase{"truncated_mean", {1, 2}, 2, 0, 1, 2, 1, 2, 0.71, 0.0},
                      FiguresCase{"a_third_lost", {30, 40}, 3, 1, 30, 40, 35, 40, 5.0, 0.33},
                      // Every ping counted lost, then late replies: no division by zero.
                      FiguresCase{"late_replies_after_all_lost", {50, 70}, 2, 2, 50, 70, 60, 70, 10.0, 1.0},
                      // A wall-clock step or a broken peer cannot make a negative round trip.
                      FiguresCase{"negative_delay_refused", {-5, 20}, 1, 0, 20, 20, 20, 20, 0.0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DelayWindow, KeepsTheLast1200InArrivalOrderWhatEverIsRead)
{
    DelayAccounting accounting;
    for (uint32_t i = 0; i < 1300; ++i) {
        accounting.countSent();
        accounting.book(i < 1200 ? 1000 - static_cast<int64_t>(i % 1000) : 5);
        if (i == 600) {
            // Reading the figures in between must not reorder the window: the oldest delay still
            // leaves first, not the smallest.
            delayFigures(accounting.summary(), accounting.delays());
        }
    }
    const std::deque<uint32_t>& window = accounting.delays();
    ASSERT_EQ(window.size(), DelayAccounting::kWindow);
    EXPECT_EQ(window.front(), 1000u - 100u) << "the 101st delay is the oldest left";
    EXPECT_EQ(window.back(), 5u);
    EXPECT_EQ(accounting.summary().minDelay, 1);
    // The average covers every delay since the start, the median only the window.
    const DelayFigures f = delayFigures(accounting.summary(), window);
    EXPECT_EQ(f.delayAvg, static_cast<int32_t>(accounting.sum() / 1300));
    EXPECT_EQ(f.delayMiddle, 501);
}

TEST(StatisticsText, TwoDecimalNumbersKeepAFractionDigit)
{
    DelayFigures f;
    f.pingCount = 3;
    f.packLoss = 1.0;
    const std::string text = StatisticsWriter().text("area", "local").figures(f).finish();
    EXPECT_EQ(text, R"({"area":"local","ping_count":3,"delay_min":-1,"delay_max":-1,"delay_avg":-1,)"
                    R"("delay_middle":-1,"delay_stdev":0.0,"pack_loss":1.0})");
}

struct WatchCase {
    const char* name;
    std::vector<int64_t> results;
    std::vector<size_t> raisedAt; // positions (from 1) that raise the event
};

class Unreachable : public ::testing::TestWithParam<WatchCase> {};

TEST_P(Unreachable, TheTenthFailureBeforeAnySuccessRaisesIt)
{
    const WatchCase& c = GetParam();
    UnreachableWatch watch;
    std::vector<size_t> raised;
    for (size_t i = 0; i < c.results.size(); ++i) {
        if (watch.onResult(c.results[i])) {
            raised.push_back(i + 1);
        }
    }
    EXPECT_EQ(raised, c.raisedAt);
}

INSTANTIATE_TEST_SUITE_P(Results, Unreachable,
                         ::testing::Values(WatchCase{"ten_failures", std::vector<int64_t>(10, -1), {10}},
                                           WatchCase{"twelve_failures", std::vector<int64_t>(12, -1), {10, 11, 12}},
                                           WatchCase{"nine_then_success_then_twenty",
                                                     [] {
                                                         std::vector<int64_t> r(9, -1);
                                                         r.push_back(20);
                                                         r.insert(r.end(), 20, -1);
                                                         return r;
                                                     }(),
                                                     {}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvproxy
