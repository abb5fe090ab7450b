#include "dispatcher/router/BoundedAddressCache.h"

#include <gtest/gtest.h>

namespace dispatcher {
namespace {

TEST(BoundedAddressCache, KeepsRecentAnswersWithinTwoGenerations)
{
    BoundedAddressCache cache(4);
    for (uint32_t a = 1; a <= 4; ++a) {
        cache.remember(a, a % 2 == 0);
    }
    EXPECT_EQ(cache.find(2), std::optional<bool>(true));
    EXPECT_EQ(cache.find(3), std::optional<bool>(false));
    for (uint32_t a = 5; a <= 8; ++a) {
        cache.remember(a, true);
    }
    // 1..4 moved to the old generation when 5 arrived; still found.
    EXPECT_TRUE(cache.find(1).has_value());
    cache.remember(9, true); // young full: 5..8 become old, 1..4 are dropped
    EXPECT_FALSE(cache.find(1).has_value());
    EXPECT_TRUE(cache.find(8).has_value());
    EXPECT_LE(cache.size(), 8u);
}

} // namespace
} // namespace dispatcher
