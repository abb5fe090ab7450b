/*
 * Takes one local limiter through two setLimit calls and a clear, checking which directions have a
 * bucket and what was logged.
 */
#include "ratelimit/RateLimiterManager.h"

#include <gtest/gtest.h>

#include "support/LogCapture.h"

namespace kvproxy {
namespace {

TEST(RateLimiterManager, ZeroKeepsThatDirectionAndClearDropsBoth)
{
    kvtest::LogCapture capture(FarloLog::Info);
    RateLimiterManager limiter;
    limiter.setLimit(1000, 0);
    ASSERT_NE(limiter.upload(), nullptr);
    EXPECT_EQ(limiter.download(), nullptr);
    // KB/s become bytes per millisecond: 1000 * 1024 / 1000 = 1024, and 500 gives 512.
    EXPECT_DOUBLE_EQ(limiter.upload()->rate(), 1024.0);
    EXPECT_DOUBLE_EQ(limiter.upload()->available(), RateLimiterManager::kCapacityBytes); // full at creation

    // Kept to show by pointer that the bucket is not rebuilt.
    const auto upload = limiter.upload();
    limiter.setLimit(0, 500);
    EXPECT_EQ(limiter.upload(), upload);
    EXPECT_DOUBLE_EQ(limiter.download()->rate(), 512.0);

    limiter.clear();
    EXPECT_EQ(limiter.upload(), nullptr);
    EXPECT_EQ(limiter.download(), nullptr);
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"upLimit:1000, downLimit:0", "upLimit:0, downLimit:500"}));
}

} // namespace
} // namespace kvproxy
