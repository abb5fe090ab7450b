#include "GroupTable.h"

#include <set>
#include <string>

namespace Router::test {
namespace {

TEST(MphMatcherGroup, WholeNameFirstThenLongestSuffix)
{
    const std::vector<Pattern> km = {{kDomain, "k.m", 2}, {kFull, "k.m", 1}, {kDomain, "m", 3}};
    expectCases<MphMatcherGroup>({
        {"subdomain", km, "w.k.m", {2, 3}},
        {"full ids first", km, "k.m", {1, 2, 3}},
        {"shortest", km, "m", {3}},
        {"not at a boundary", km, "xk.m", {3}},
        {"inputs are not lowered", km, "K.M", {}},
        {"empty input", km, "", {}},
        {"patterns are lowered", {{kDomain, "K.M", 5}}, "k.m", {5}},
        {"patterns are lowered, subdomain", {{kDomain, "K.M", 5}}, "a.k.m", {5}},
        {"patterns are lowered, capital input", {{kDomain, "K.M", 5}}, "K.M", {}},
        {"leading dot finds the rule twice", {{kDomain, "m", 3}}, ".m", {3, 3}},
        {"full pattern with a leading dot", {{kFull, ".m", 4}, {kDomain, "m", 3}}, "x.m", {4, 3}},
        {"empty full pattern", {{kFull, "", 7}}, "", {7}},
        {"empty full pattern, other input", {{kFull, "", 7}}, "a", {}},
        {"empty group", {}, "a.b", {}},
    });
}

TEST(MphMatcherGroup, HashFunctions)
{
    EXPECT_EQ(MphMatcherGroup::SuffixHash(0, "abc"), 0x14F5F142u);
    EXPECT_EQ(MphMatcherGroup::SuffixHash(0, "\xe9"), 0xFFFFFFE9u);
    // Published MurmurHash3 x86_32 values.
    EXPECT_EQ(MphMatcherGroup::SeededHash(0, ""), 0u);
    EXPECT_EQ(MphMatcherGroup::SeededHash(1, ""), 0x514E28B7u);
    EXPECT_EQ(MphMatcherGroup::SeededHash(0, "hello"), 0x248BFA47u);
    EXPECT_EQ(MphMatcherGroup::SeededHash(0, "The quick brown fox jumps over the lazy dog"), 0x2E4FF723u);
    EXPECT_EQ(MphMatcherGroup::NextPowerOfTwo(0), 1u);
    EXPECT_EQ(MphMatcherGroup::NextPowerOfTwo(1), 1u);
    EXPECT_EQ(MphMatcherGroup::NextPowerOfTwo(99), 128u);
    EXPECT_EQ(MphMatcherGroup::NextPowerOfTwo(398), 512u);
}

TEST(MphMatcherGroup, ManyDomainsAreAllFoundAgain)
{
    MphMatcherGroup group;
    for (uint32_t id = 1; id <= 199; ++id) {
        group.AddDomainMatcher(DomainMatcher("site" + std::to_string(id) + ".example"), id);
    }
    ASSERT_TRUE(group.Build());
    for (uint32_t id = 1; id <= 199; ++id) {
        const std::string name = "site" + std::to_string(id) + ".example";
        EXPECT_EQ(group.Match(name), IdList{id});
        EXPECT_EQ(group.Match("www." + name), IdList{id});
    }
    EXPECT_FALSE(group.MatchAny("site200.example"));
}

TEST(MphMatcherGroup, CollidingRuleTextsStillBuildAndMatch)
{
    // Names whose suffix hashes share their low six bits: the 128 rules "p" all land in one of
    // the 64 buckets (and the 128 rules ".p" in another), 128 rules for 256 slots, for which no
    // seed exists in practice. The build must end and keep answering.
    std::vector<std::string> names;
    for (uint32_t i = 0; names.size() < 128; ++i) {
        const std::string name = "n" + std::to_string(i);
        if ((MphMatcherGroup::SuffixHash(0, name) & 63) == 0) {
            names.push_back(name);
        }
    }
    MphMatcherGroup group;
    for (uint32_t id = 1; id <= names.size(); ++id) {
        group.AddDomainMatcher(DomainMatcher(names[id - 1]), id);
    }
    ASSERT_TRUE(group.Build());
    for (uint32_t id = 1; id <= names.size(); ++id) {
        EXPECT_EQ(group.Match("a." + names[id - 1]), IdList{id});
    }
    EXPECT_FALSE(group.MatchAny("nothing"));
}

} // namespace
} // namespace Router::test
