#include "GroupTable.h"
#include "support/LogCapture.h"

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

// A thousand alternations of words have no literal to sort them by: all would be read by the
// shared set on every name, and the first name it read cost up to two seconds. The set keeps
// patterns, in adding order, while their programs fit its bound and leaves out the rest.
TEST(RegexSetMatcherGroup, PatternsWithoutALiteralAreBoundedInAddingOrder)
{
    std::mt19937 rng(5);
    auto word = [&rng]() {
        std::string w;
        for (int i = 0; i < 6; ++i) {
            w += static_cast<char>('a' + std::uniform_int_distribution<int>(0, 25)(rng));
        }
        return w;
    };
    kvtest::LogCapture log;
    RegexSetMatcherGroup group;
    std::vector<std::string> firstWords;
    for (uint32_t id = 1; id <= 1000; ++id) {
        std::string pattern = "(";
        for (int k = 0; k < 100; ++k) {
            const std::string w = word();
            if (k == 0) {
                firstWords.push_back(w);
            }
            pattern += (k == 0 ? "" : "|") + w;
        }
        group.Add(RegexMatcher(pattern + ")"), id);
    }
    ASSERT_TRUE(group.Build());
    EXPECT_GT(group.SharedRefused(), 900u);
    EXPECT_LT(group.SharedRefused(), 1000u) << "the first patterns stay";
    EXPECT_EQ(group.Match("x" + firstWords[0] + ".com"), IdList{1});
    EXPECT_TRUE(group.Match("x" + firstWords[999] + ".com").empty());
    EXPECT_TRUE(log.contains("regular expression(s) without a literal left out")) << log.text();
}

} // namespace
} // namespace Router::test
