// One line per cause per second, on a clock the test turns: each row is a run of lines (a cause
// and the milliseconds since the start) and what becomes of each (written, with how many of its
// cause were held back before it, or held back itself).
#include "common/LogRateLimit.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

struct Line {
    const char* cause;
    int atMs;
    int written; // -1: held back; else written, after this many held back
};

struct RateRow {
    const char* name;
    std::vector<Line> lines;
};

class LogRateLimitRows : public ::testing::TestWithParam<RateRow> {};

TEST_P(LogRateLimitRows, WritesOneLinePerCausePerSecond)
{
    std::chrono::steady_clock::time_point now{};
    LogRateLimit limit([&now] { return now; });
    for (const Line& line : GetParam().lines) {
        now = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(line.atMs);
        uint64_t held = 99;
        const bool written = limit.allow(line.cause, held);
        EXPECT_EQ(written ? static_cast<int>(held) : -1, line.written) << line.cause << " at " << line.atMs << " ms";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, LogRateLimitRows,
    ::testing::Values(RateRow{"aBurstIsOneLine", {{"a", 0, 0}, {"a", 1, -1}, {"a", 999, -1}}},
                      RateRow{"theNextSecondSaysHowManyWereHeld",
                              {{"a", 0, 0}, {"a", 5, -1}, {"a", 6, -1}, {"a", 1000, 2}}},
                      RateRow{"eachCauseHasItsOwnSecond", {{"a", 0, 0}, {"b", 1, 0}, {"a", 2, -1}, {"b", 3, -1}}},
                      RateRow{"aQuietCauseIsWrittenAtOnce", {{"a", 0, 0}, {"a", 5000, 0}, {"a", 5001, -1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The causes remembered stay bounded: past the bound, a line of a new cause is written and not
// remembered, and the causes whose second is over make room again.
TEST(LogRateLimit, RemembersABoundedNumberOfCauses)
{
    std::chrono::steady_clock::time_point now{};
    LogRateLimit limit([&now] { return now; });
    uint64_t held = 0;
    for (size_t cause = 0; cause < LogRateLimit::kMaxCauses; ++cause) {
        ASSERT_TRUE(limit.allow("cause " + std::to_string(cause), held));
        EXPECT_FALSE(limit.allow("cause " + std::to_string(cause), held)); // each holds one back
    }
    EXPECT_TRUE(limit.allow("one more", held));
    EXPECT_TRUE(limit.allow("one more", held)) << "a cause past the bound was remembered";
    now += LogRateLimit::kInterval;
    EXPECT_TRUE(limit.allow("cause 0", held));
    EXPECT_EQ(held, 1u);
    EXPECT_TRUE(limit.allow("yet another", held));
    EXPECT_FALSE(limit.allow("yet another", held)) << "no room was made for a new cause";
}

} // namespace
} // namespace kvproxy
