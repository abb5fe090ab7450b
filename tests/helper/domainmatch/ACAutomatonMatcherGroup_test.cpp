#include "GroupTable.h"

#include <algorithm>
#include <random>
#include <string>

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

// The node count the index bounds the automaton by is the count Build makes, counted as the
// patterns come: keywords sharing their endings share nodes (read from the right). Counting the
// bytes added instead sent 100,000 ordinary keywords to the one-by-one scan.
TEST(ACAutomatonMatcherGroup, NodeCountBeforeBuildIsTheBuiltCount)
{
    struct Case {
        std::vector<std::string> keywords;
        size_t nodes; // the root included
    };
    for (const Case& c : {Case{{"abc", "xbc", "bc"}, 5}, Case{{"tracker", "adtracker", "tracker"}, 10},
                          Case{{"", "a", "A"}, 2}, Case{{"ab", "cd", "b"}, 5}, Case{{}, 1}}) {
        ACAutomatonMatcherGroup group;
        size_t expectedAdded = 1;
        for (const std::string& keyword : c.keywords) {
            expectedAdded += group.NodesToAdd(keyword);
            group.Add(SubstrMatcher(keyword), 1);
            EXPECT_EQ(group.NodeCount(), expectedAdded);
        }
        EXPECT_EQ(group.NodeCount(), c.nodes) << c.keywords.size();
        ASSERT_TRUE(group.Build());
        EXPECT_EQ(group.NodeCount(), c.nodes);
    }
}

// Symbol-wise equality: letters without case, and every byte outside letters, digits, '-' and
// '.' alike.
bool sameSymbols(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ACAutomatonMatcherGroup::Symbol(static_cast<unsigned char>(x)) ==
                      ACAutomatonMatcherGroup::Symbol(static_cast<unsigned char>(y));
           });
}

// How often the automaton reports the pattern for the input, by the kinds' own rules: a keyword
// once per occurrence; a full pattern when it is the whole input; a domain pattern p for the
// whole input and for each suffix starting at a '.', when that text is p or ".p".
size_t expectedCount(const Pattern& p, std::string_view input)
{
    size_t count = 0;
    switch (p.kind) {
    case MatcherType::Substr:
        for (size_t i = 0; i + p.text.size() <= input.size(); ++i) {
            count += sameSymbols(input.substr(i, p.text.size()), p.text) ? 1 : 0;
        }
        return count;
    case MatcherType::Full:
        return sameSymbols(input, p.text) ? 1 : 0;
    default: {
        const std::string dotted = "." + p.text;
        const auto holds = [&](std::string_view t) { return sameSymbols(t, p.text) || sameSymbols(t, dotted); };
        for (size_t i = 0; i < input.size(); ++i) {
            count += input[i] == '.' && holds(input.substr(i)) ? 1 : 0;
        }
        return count + (holds(input) ? 1 : 0);
    }
    }
}

TEST(ACAutomatonMatcherGroup, AgreesWithAPlainWalkOverRandomPatterns)
{
    std::mt19937 rng(3);
    auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // Few symbols, so patterns overlap, nest and share suffixes; '_', '*' and 0xE9 are one symbol.
    auto text = [&](int maxLength) {
        std::string t;
        for (int i = 0, n = 1 + pick(maxLength); i < n; ++i) {
            t += "abA.-_*\xe9"[pick(8)];
        }
        return t;
    };
    for (int round = 0; round < 40; ++round) {
        std::vector<Pattern> patterns;
        for (uint32_t id = 1, n = 1 + static_cast<uint32_t>(pick(30)); id <= n; ++id) {
            const MatcherType kinds[] = {kSubstr, kSubstr, kFull, kDomain};
            patterns.push_back({kinds[pick(4)], text(4), id});
        }
        ACAutomatonMatcherGroup group;
        for (const Pattern& p : patterns) {
            addTo(group, p);
        }
        ASSERT_TRUE(group.Build());
        for (int i = 0; i < 200; ++i) {
            const std::string input = text(9);
            IdList expected;
            for (const Pattern& p : patterns) {
                expected.insert(expected.end(), expectedCount(p, input), p.id);
            }
            IdList got = group.Match(input);
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, expected) << "input " << input;
            EXPECT_EQ(group.MatchAny(input), !expected.empty()) << "input " << input;
        }
    }
}

} // namespace
} // namespace Router::test
