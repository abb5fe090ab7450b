/*
 * Checks the conversions between wall-clock time, milliseconds and a clock tick of 1/1024 second.
 * Two value tables cover the integer arithmetic and its truncation, and the remaining tests tie
 * the live clock and the duration types to the same unit.
 */
#include "common/AsioClock.h"
#include "common/MillisecondTicks.h"

#include <sys/time.h>

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

struct TickCase {
    int64_t seconds;
    int64_t microseconds;
    int64_t ticks;
};

class AsioClockTicksTest : public ::testing::TestWithParam<TickCase> {};

TEST_P(AsioClockTicksTest, TimeOfDayToTicks)
{
    const TickCase& c = GetParam();
    EXPECT_EQ(AsioClock::ticksFromTimeOfDay(c.seconds, c.microseconds), c.ticks);
}

// Fractions of a tick are dropped: 999999 us is 1023.99 ticks, giving 1024 + 1023 = 2047, while
// 976 us is just under one tick and adds nothing to 2048.
INSTANTIATE_TEST_SUITE_P(Rows, AsioClockTicksTest,
                         ::testing::Values(TickCase{1700000000, 500000, 1740800000512}, TickCase{0, 0, 0},
                                           TickCase{1, 999999, 2047}, TickCase{2, 976, 2048}, TickCase{60, 0, 61440}));

struct MillisecondsCase {
    uint32_t ms;
    int64_t ticks;
};

class AsioClockMillisecondsTest : public ::testing::TestWithParam<MillisecondsCase> {};

// The engine's delays in milliseconds become ms + 3 * ms / 128 ticks, truncated; the largest
// count must not wrap in 32 bits.
TEST_P(AsioClockMillisecondsTest, MillisecondsToTicks)
{
    EXPECT_EQ(ticksFromMilliseconds(GetParam().ms).count(), GetParam().ticks);
}

// 42 and 43 sit on either side of the first correction step: 3 * 42 / 128 is 0, but 3 * 43 / 128
// is 1, giving 44. Truncation also makes 1000 ms come out as 1023, one short of a full second.
INSTANTIATE_TEST_SUITE_P(Rows, AsioClockMillisecondsTest,
                         ::testing::Values(MillisecondsCase{0, 0}, MillisecondsCase{1, 1}, MillisecondsCase{42, 42},
                                           MillisecondsCase{43, 44}, MillisecondsCase{1000, 1023},
                                           MillisecondsCase{60000, 61406},
                                           MillisecondsCase{4294967295U, 4395630590LL}));

TEST(AsioClockTest, NowFollowsTheTimeOfDay)
{
    timeval before{};
    ::gettimeofday(&before, nullptr);
    // This reading must stay between the two gettimeofday calls, which bracket it. The bounds are
    // inclusive because all three readings can fall within the same tick.
    const int64_t ticks = AsioClock::now().time_since_epoch().count();
    timeval after{};
    ::gettimeofday(&after, nullptr);
    EXPECT_GE(ticks, AsioClock::ticksFromTimeOfDay(before.tv_sec, before.tv_usec));
    EXPECT_LE(ticks, AsioClock::ticksFromTimeOfDay(after.tv_sec, after.tv_usec));
}

TEST(AsioClockTest, DurationsConvertTickForTick)
{
    EXPECT_EQ(AsioClock::toDuration(TimeType::Duration::ticks(204)).count(), 204);
    EXPECT_EQ(AsioClock::toDuration(TimeType::Duration::seconds(60)).count(), 61440);
    // This path is exact, 2000 * 1024 / 1000 = 2048, whereas the ms + 3 * ms / 128 formula would
    // give 2046.
    EXPECT_EQ(AsioClock::toDuration(TimeType::Duration::milliseconds(2000)).count(), 2048);
    EXPECT_EQ(AsioClock::duration(std::chrono::seconds(5)).count(), 5120);
    EXPECT_STREQ(get_time_error().what(), "get_time_error");
}

} // namespace
} // namespace kvproxy
