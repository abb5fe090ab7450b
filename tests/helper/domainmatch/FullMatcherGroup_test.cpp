/*
 * Checks that a full pattern matches only the identical, case-sensitive input, that an empty
 * pattern matches just the empty input, and that equal patterns report ids in adding order.
 */
#include "GroupTable.h"

namespace Router::test {
namespace {

TEST(FullMatcherGroup, AnswersExactNamesWithEveryIdInAddingOrder)
{
    expectCases<FullMatcherGroup>({
        {"case-sensitive", {{kFull, "A.b", 4}}, "a.b", {}},
        {"same pattern twice", {{kFull, "a.b", 3}, {kFull, "a.b", 5}}, "a.b", {3, 5}},
        {"empty pattern, empty input", {{kFull, "", 6}}, "", {6}},
        {"empty pattern, other input", {{kFull, "", 6}}, "a", {}},
        {"no subdomain", {{kFull, "b.c", 1}}, "a.b.c", {}},
        {"empty group", {}, "a.b", {}},
    });
}

} // namespace
} // namespace Router::test
