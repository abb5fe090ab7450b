#include "GroupTable.h"

namespace Router::test {
namespace {

TEST(ACAutomatonMatcherGroup, FindsEveryOccurrenceInOnePass)
{
    const std::vector<Pattern> abc = {{kSubstr, "a", 1}, {kSubstr, "ab", 2}, {kSubstr, "abc", 3}};
    const std::vector<Pattern> bxb = {{kSubstr, "b", 1}, {kSubstr, "xb", 2}};
    const std::vector<Pattern> abcd = {{kSubstr, "ab", 1}, {kSubstr, "cd", 2}};
    const std::vector<Pattern> anchored = {{kDomain, "b.c", 5}, {kFull, "b.c", 6}};
    expectCases<ACAutomatonMatcherGroup>({
        {"nested", abc, "abc", {3, 1, 2}},
        {"nested inside", abc, "xabcx", {3, 1, 2}},
        {"prefix only", abc, "ab", {2, 1}},
        {"none", abc, "zzz", {}},
        {"one id per occurrence", bxb, "xbxb", {2, 1, 2, 1}},
        {"leftmost first", abcd, "abcd", {1, 2}},
        {"leftmost first, swapped", abcd, "cdab", {2, 1}},
        {"letters ignore case", {{kSubstr, "AB", 1}}, "ab", {1}},
        {"letters ignore case inside", {{kSubstr, "AB", 1}}, "xaby", {1}},
        {"other bytes are one symbol", {{kSubstr, "a_b", 1}}, "a*b", {1}},
        {"other bytes, capitals", {{kSubstr, "a_b", 1}}, "A_B", {1}},
        {"other byte is a symbol", {{kSubstr, "a_b", 1}}, "ab", {}},
        {"high byte is symbol 0", {{kSubstr, "a\xe9", 1}}, "xa_", {1}},
        {"full and domain", anchored, "b.c", {6, 5}},
        {"domain subdomain", anchored, "a.b.c", {5}},
        {"domain boundary", anchored, "xb.c", {}},
        {"leading dot", anchored, ".b.c", {5, 5}},
        {"empty keyword at every step on the root", {{kSubstr, "", 1}}, "zz", {1, 1}},
        {"empty full, empty input", {{kFull, "", 2}}, "", {2}},
        {"empty group", {}, "abc", {}},
    });
}

TEST(ACAutomatonMatcherGroup, EmptyKeywordLivesOnTheRoot)
{
    ACAutomatonMatcherGroup group;
    group.Add(SubstrMatcher(""), 1);
    ASSERT_TRUE(group.Build());
    // The root holds ids, so MatchAny of the empty input is true although Match lists only
    // the root's anchored ids (none here).
    EXPECT_TRUE(group.MatchAny(""));
    EXPECT_EQ(group.Match(""), IdList{});
}

} // namespace
} // namespace Router::test
