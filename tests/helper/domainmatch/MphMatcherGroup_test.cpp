#include "GroupTable.h"

#include <random>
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

std::string lower(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return text;
}

// The ids the group gives by its rules, in its order: for the whole input, then for each suffix
// that starts at a '.', longest first, the ids of the text looked up: full patterns equal to it,
// then domain patterns p for which it is p or ".p", each kind in adding order. Patterns are
// lowered, inputs are not.
IdList expectedIds(const std::vector<Pattern>& patterns, const std::string& input)
{
    IdList out;
    const auto lookUp = [&](std::string_view text) {
        for (const MatcherType kind : {kFull, kDomain}) {
            for (const Pattern& p : patterns) {
                const std::string t = lower(p.text);
                if (p.kind == kind && (text == t || (kind == kDomain && text == "." + t))) {
                    out.push_back(p.id);
                }
            }
        }
    };
    lookUp(input);
    for (size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '.') {
            lookUp(std::string_view(input).substr(i));
        }
    }
    return out;
}

TEST(MphMatcherGroup, AgreesWithAPlainWalkOverRandomPatterns)
{
    std::mt19937 rng(9);
    auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // Few letters, so texts repeat (one rule, many ids) and names hit several rules.
    auto text = [&](int maxLength, const char* letters, int count) {
        std::string t;
        for (int i = 0, n = pick(maxLength + 1); i < n; ++i) {
            t += letters[pick(count)];
        }
        return t;
    };
    for (int round = 0; round < 30; ++round) {
        std::vector<Pattern> patterns;
        for (uint32_t id = 1, n = 1 + static_cast<uint32_t>(pick(200)); id <= n; ++id) {
            patterns.push_back({pick(2) == 0 ? kFull : kDomain, text(5, "abAB.", 5), id});
        }
        MphMatcherGroup group;
        for (const Pattern& p : patterns) {
            addTo(group, p);
        }
        ASSERT_TRUE(group.Build());
        for (int i = 0; i < 300; ++i) {
            const std::string input = text(8, "abA.", 4);
            const IdList expected = expectedIds(patterns, input);
            EXPECT_EQ(group.Match(input), expected) << "input " << input;
            EXPECT_EQ(group.MatchAny(input), !expected.empty()) << "input " << input;
        }
    }
}

} // namespace
} // namespace Router::test
