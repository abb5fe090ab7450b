/*
 * Checks joining id lists in both directions, and the prefix test.
 */
#include "domainmatch/IdLists.h"

#include <gtest/gtest.h>

namespace Router {
namespace {

TEST(IdLists, JoinKeepsEveryIdInListOrder)
{
    // Id 2 is in both lists, so a join that dropped duplicates would fail.
    const IdList a{1, 2};
    const IdList b{2, 3};
    const IdList c{9};
    struct Case {
        IdLists lists;
        IdList forward;
        IdList reversed;
    };
    // Reversing turns round the order of the lists, not the ids inside them: {1, 2}, {2, 3}
    // becomes 2, 3, 1, 2.
    const Case cases[] = {
        {{}, {}, {}},
        {{a}, {1, 2}, {1, 2}},
        {{a, b}, {1, 2, 2, 3}, {2, 3, 1, 2}},
        {{a, b, c}, {1, 2, 2, 3, 9}, {9, 2, 3, 1, 2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConcatIdLists(c.lists), c.forward);
        EXPECT_EQ(ConcatIdListsReversed(c.lists), c.reversed);
    }
}

// An empty prefix fits any text, a prefix longer than the text fails, and case counts.
TEST(IdLists, StartsWith)
{
    EXPECT_TRUE(StartsWith("geosite:cn", "geosite:"));
    EXPECT_TRUE(StartsWith("abc", ""));
    EXPECT_TRUE(StartsWith("", ""));
    EXPECT_FALSE(StartsWith("geo", "geosite:"));
    EXPECT_FALSE(StartsWith("Geosite:cn", "geosite:"));
}

} // namespace
} // namespace Router
