/*
 * Checks which ids a group of substring patterns reports, including for empty patterns and an
 * empty group.
 */
#include "GroupTable.h"

namespace Router::test {
namespace {

TEST(SubstrMatcherGroup, ReportsEachOccurringPatternOnceInAddingOrder)
{
    // In "adding order", "c" comes first although "a" occurs earlier in the text.
    expectCases<SubstrMatcherGroup>({
        {"empty pattern, empty input", {{kSubstr, "", 1}}, "", {1}},
        {"empty pattern, any input", {{kSubstr, "", 1}}, "abc", {1}},
        {"case-sensitive", {{kSubstr, "Ab", 1}}, "xab.c", {}},
        {"adding order", {{kSubstr, "c", 1}, {kSubstr, "a", 2}, {kSubstr, "z", 3}}, "abc", {1, 2}},
        {"repeated occurrence once", {{kSubstr, "b", 4}}, "bbb", {4}},
        {"empty group", {}, "abc", {}},
    });
}

} // namespace
} // namespace Router::test
