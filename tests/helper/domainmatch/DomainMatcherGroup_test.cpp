/*
 * Checks that a domain pattern matches its own name and the names below it, only at label
 * boundaries, and that ids come back longest pattern first, with equal patterns in adding order.
 * The first test runs a table of patterns, input and expected ids; the second adds one very deep
 * pattern directly and then frees it.
 */
#include "GroupTable.h"

#include <string>

namespace Router::test {
namespace {

TEST(DomainMatcherGroup, LongestMatchingDomainComesFirst)
{
    // For "w.b.c" both patterns hold, and the result is {2, 1} although id 1 was added first.
    const std::vector<Pattern> cbc = {{kDomain, "c", 1}, {kDomain, "b.c", 2}};
    expectCases<DomainMatcherGroup>({
        {"subdomain", cbc, "w.b.c", {2, 1}},
        {"itself", cbc, "b.c", {2, 1}},
        {"shorter", cbc, "c", {1}},
        {"not at a label boundary", cbc, "xc", {}},
        {"other domain", cbc, "b.d", {}},
        {"same pattern twice", {{kDomain, "b.c", 7}, {kDomain, "b.c", 8}}, "w.b.c", {7, 8}},
        {"labels run out above", {{kDomain, "a.b.c", 1}}, "b.c", {}},
        {"deeper", {{kDomain, "a.b.c", 1}}, "x.a.b.c", {1}},
        {"trailing dot pattern", {{kDomain, "b.c.", 9}}, "b.c.", {9}},
        {"trailing dot pattern, plain input", {{kDomain, "b.c.", 9}}, "b.c", {}},
        {"empty pattern never reported", {{kDomain, "", 1}}, "a", {}},
        {"empty input", {{kDomain, "c", 1}}, "", {}},
        {"empty label", {{kDomain, "a..b", 1}}, "x.a..b", {1}},
    });
}

TEST(DomainMatcherGroup, DeepPatternIsFreedWithoutRecursion)
{
    // 200,000 labels: a recursive teardown would exhaust the stack.
    std::string deep;
    for (int i = 0; i < 200000; ++i) {
        deep += "a.";
    }
    deep += "z";
    auto group = std::make_unique<DomainMatcherGroup>();
    group->Add(DomainMatcher(deep), 1);
    EXPECT_EQ(group->Match("x." + deep), IdList{1});
    // Freed here, so the teardown runs inside the test body after the match.
    group.reset();
}

} // namespace
} // namespace Router::test
