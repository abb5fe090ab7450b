#include "GroupTable.h"

#include <random>
#include <string>

namespace Router::test {
namespace {

TEST(RegexSetMatcherGroup, AnswersInAddingOrder)
{
    // Literal-sorted ("abc", "xyz$") and shared (no literal) patterns mixed.
    const std::vector<Pattern> mixed = {
        {kRegex, "^b", 5}, {kRegex, "abc", 1}, {kRegex, "xyz$", 9}, {kRegex, "(x+x+)+y", 2}};
    const std::vector<Pattern> twice = {{kRegex, "ads[0-9]+\\.", 3}, {kRegex, "ads[0-9]+\\.", 4}};
    expectCases<RegexSetMatcherGroup>({
        {"two literal sets", mixed, "abcxyz", {1, 9}},
        {"shared and literal", mixed, "babcxxy", {5, 1, 2}},
        {"all", mixed, "babcxxyz", {5, 1, 9, 2}},
        {"none", mixed, "zzz", {}},
        {"same pattern twice", twice, "ads12.x", {3, 4}},
        {"empty pattern matches everything", {{kRegex, "", 7}}, "", {7}},
        // The literal search folds case and punctuation; the pattern itself decides.
        {"case-sensitive", {{kRegex, "ABC", 1}}, "abc", {}},
        {"punctuation", {{kRegex, "a_b", 1}}, "a*b", {}},
        {"refused pattern left out", {{kRegex, "(", 1}, {kRegex, "a", 2}}, "a", {2}},
        {"empty group", {}, "abc", {}},
    });
}

TEST(RegexSetMatcherGroup, PatternTooLargeForAnySetIsStillAsked)
{
    // Accepted by RE2 on its own, but its program is over a literal-sorted set's bound.
    expectCases<RegexSetMatcherGroup>({
        {"alone", {{kRegex, "abc\\pL{60}", 1}, {kRegex, "abd", 2}}, "abc" + std::string(60, 'z'), {1}},
    });
}

// Many patterns, many sharing literals: every host name gets the ids a walk asking each pattern
// in turn gets.
TEST(RegexSetMatcherGroup, AgreesWithAskingEachPatternInTurn)
{
    std::mt19937 rng(11);
    auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    auto word = [&](int length) {
        std::string w;
        for (int i = 0; i < length; ++i) {
            w += "abcd"[pick(4)];
        }
        return w;
    };
    std::vector<Pattern> patterns;
    for (uint32_t id = 1; id <= 400; ++id) {
        const std::string w = word(3 + pick(3));
        const std::string shapes[] = {"^" + w + "[0-9]*\\.", "(^|\\.)" + w + "\\.com$", w + "d?", "[a-d]+" + w + "$",
                                      "^" + word(1) + "+[0-9]"};
        patterns.push_back({kRegex, shapes[pick(5)], id});
    }
    RegexSetMatcherGroup group;
    SimpleMatcherGroup reference;
    for (const Pattern& p : patterns) {
        addTo(group, p);
        addTo(reference, p);
    }
    ASSERT_TRUE(group.Build());
    for (int i = 0; i < 2000; ++i) {
        std::string host = word(1 + pick(6));
        if (pick(2) == 0) {
            host += std::to_string(pick(100));
        }
        host += pick(2) == 0 ? ".com" : "." + word(2);
        SCOPED_TRACE(host);
        const IdList expected = reference.Match(host);
        EXPECT_EQ(group.Match(host), expected);
        EXPECT_EQ(group.MatchAny(host), !expected.empty());
    }
}

// Alternations of words have no one literal to sort them by. However many such rules a list has,
// every one is kept: each matches the name made from one of its own words, and no other rule
// does. Patterns with no literal of any kind ("shared") are kept as well, in further sets.
struct ManyRulesCase {
    const char* name;
    uint32_t rules;
    int words; // alternatives in each rule
};

class ManyRules : public ::testing::TestWithParam<ManyRulesCase> {};

TEST_P(ManyRules, EveryRuleWithoutALiteralMatchesItsOwnHost)
{
    const ManyRulesCase& c = GetParam();
    std::mt19937 rng(5);
    auto word = [&rng]() {
        std::string w;
        for (int i = 0; i < 8; ++i) {
            w += static_cast<char>('a' + std::uniform_int_distribution<int>(0, 25)(rng));
        }
        return w;
    };
    RegexSetMatcherGroup group;
    std::vector<std::string> ownWords;
    for (uint32_t id = 1; id <= c.rules; ++id) {
        std::string pattern = "(";
        for (int k = 0; k < c.words; ++k) {
            const std::string w = word();
            if (k == static_cast<int>(id) % c.words) {
                ownWords.push_back(w);
            }
            pattern += (k == 0 ? "" : "|") + w;
        }
        group.Add(RegexMatcher(pattern + ")"), id);
    }
    // Patterns with no literal at all, each read on every name: more than one set takes them.
    const uint32_t firstBare = c.rules + 1;
    const uint32_t bare = 40;
    for (uint32_t i = 0; i < bare; ++i) {
        group.Add(RegexMatcher("^[0-9]{3}[a-z]{2}x" + std::to_string(i % 10) + "[0-9]{" + std::to_string(20 * (i + 1)) +
                               "}$"),
                  firstBare + i);
    }
    ASSERT_TRUE(group.Build());
    EXPECT_EQ(group.FilteredCount(), c.rules);
    EXPECT_GT(group.SharedSets(), 1u);
    size_t wrong = 0;
    for (uint32_t id = 1; id <= c.rules; ++id) {
        const std::string host = "x" + ownWords[id - 1] + ".example.com";
        const IdList got = group.Match(host);
        if (got != IdList{id}) {
            ++wrong;
            ADD_FAILURE() << "rule " << id << " on " << host << ": " << ::testing::PrintToString(got);
            if (wrong > 5) {
                break;
            }
        }
        if (!group.MatchAny(host)) {
            ADD_FAILURE() << "no rule for " << host;
        }
    }
    for (uint32_t i = 0; i < bare; ++i) {
        const std::string host = "123ab" + std::string("x") + std::to_string(i % 10) + std::string(20 * (i + 1), '7');
        EXPECT_EQ(group.Match(host), IdList{firstBare + i}) << host;
    }
    EXPECT_TRUE(group.Match("nothing.example.com").empty());
    EXPECT_FALSE(group.MatchAny("nothing.example.com"));
}

INSTANTIATE_TEST_SUITE_P(Lists, ManyRules,
                         ::testing::Values(ManyRulesCase{"hundred", 100, 200}, ManyRulesCase{"thousand", 1000, 200},
                                           ManyRulesCase{"three_thousand", 3000, 200}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Router::test
