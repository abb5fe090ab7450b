#include "domainmatch/RegexLiteral.h"

#include <gtest/gtest.h>

#include <re2/re2.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace Router {
namespace {

// Of 40 random texts from a small alphabet, those the pattern matches.
template <typename Pick> std::vector<std::string> matchingTexts(const RE2& re, Pick& pick)
{
    std::vector<std::string> texts;
    for (int t = 0; t < 40; ++t) {
        std::string text;
        const int textLength = pick(10);
        for (int i = 0; i < textLength; ++i) {
            text += "abc.1"[pick(5)];
        }
        if (RE2::PartialMatch(text, re)) {
            texts.push_back(std::move(text));
        }
    }
    return texts;
}

TEST(RegexLiteral, LongestRunEveryMatchHolds)
{
    struct Case {
        const char* pattern;
        const char* literal;
    };
    const Case cases[] = {
        {"abc", "abc"},
        {"^ads[0-9]+\\.example\\.com$", ".example.com"},
        {"\\d+\\.cdn\\.net", ".cdn.net"},
        {"^(.+\\.)?abc-[a-z]+\\.com$", "abc-"},
        {"(foo|bar)bazz", "bazz"},
        {"[abc]def", "def"},
        {"[]a]bcd", "bcd"}, // ']' first in a class is a member
        {"[^]a]xyz", "xyz"},
        {"[[:alpha:]]qqq", "qqq"},
        {"ab?c", "a"}, // b optional: "ac" matches
        {"abx*", "ab"},
        {"ab+c", "ab"},    // "abbc": both "ab" and "bc" occur
        {"a+bcd", "abcd"}, // the last 'a' is followed by "bcd"
        {"x{2}yz", "xyz"},
        {"wx{0,2}yz", "yz"},
        {"ab{,2}", ",2}"},        // not a repetition: RE2 reads the brace as text
        {"foo\\{bar", "foo{bar"}, // escaped punctuation stands for itself
        {"a\\pLbc", "bc"},
        {"a\\p{Greek}bc", "bc"},
        {"abc\\x41de", "abc"},
        {"abc\\x{41}de", "abc"},
        {"ab\\d{3}cd", "ab"}, // the count belongs to \d, not to the text after it
        {"ab.cd", "ab"},
        {"\xe4\xb8\xad\xe6\x96\x87"
         "abc",
         "abc"},           // multi-byte characters are not taken
        {"abc+?d", "abc"}, // non-greedy: the same characters
        // No literal: alternation at the top, flags, quoting, unbalanced or empty patterns.
        {"a|b", ""},
        {"abc|abd", ""},
        {"(?i)abc", ""},
        {"abc(?i:x)", ""},
        {"\\Qa.b\\E", ""},
        {"(abc", ""},
        {"abc)", ""},
        {"x*", ""},
        {"", ""},
        {"(x+x+)+y", "y"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RequiredLiteral(c.pattern), c.literal) << c.pattern;
    }
}

// Patterns from a small grammar, texts from a small alphabet: whenever RE2 finds the pattern in a
// text, the literal must be in that text, or the group would never ask the pattern.
TEST(RegexLiteral, EveryMatchContainsTheLiteral)
{
    std::mt19937 rng(77);
    auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const char* const atoms[] = {"a", "b", "c", ".", "\\.", "[ab]", "[^a]", "\\d", "(a|bc)", "(ab)", "^", "$", "1"};
    const char* const quantifiers[] = {"", "", "", "*", "+", "?", "{2}", "{0,1}", "{1,3}", "+?"};
    RE2::Options options(RE2::Quiet);
    int matched = 0;
    for (int n = 0; n < 3000; ++n) {
        std::string pattern;
        const int length = 1 + pick(8);
        for (int i = 0; i < length; ++i) {
            pattern += atoms[pick(13)];
            pattern += quantifiers[pick(10)];
        }
        if (pick(20) == 0) {
            pattern += "|ab";
        }
        const RE2 re(pattern, options);
        if (!re.ok()) {
            continue;
        }
        const std::string literal = RequiredLiteral(pattern);
        for (const std::string& text : matchingTexts(re, pick)) {
            ++matched;
            EXPECT_NE(text.find(literal), std::string::npos)
                << "pattern " << pattern << " literal " << literal << " text " << text;
        }
    }
    EXPECT_GT(matched, 1000); // the grammar and texts do meet
}

TEST(RegexLiteral, OneLiteralOfEachAlternative)
{
    struct Case {
        const char* pattern;
        std::vector<std::string> literals;
    };
    const Case cases[] = {
        {"abc|def", {"abc", "def"}},
        {"(abc|def|ghi)", {"abc", "def", "ghi"}},
        {"(?:ab+c|x\\.y)", {"ab", "x.y"}},
        {"^ads[0-9]+\\.|cdn[a-z]\\.net$", {"ads", ".net"}},
        {"a(b|c)d|efg", {"a", "efg"}},  // the caller decides whether "a" is long enough
        {"[|]abc|def", {"abc", "def"}}, // '|' in a class splits nothing
        {"ab\\|cd|ef", {"ab|cd", "ef"}},
        // Nothing: no alternation at the top, an alternative without a literal, syntax not followed.
        {"abc", {}},
        {"(abc|def)x", {}},
        {"(a)|(b)c", {}},
        {"abc|.*", {}},
        {"abc|(?i)def", {}},
        {"\\Qa|b\\E", {}},
        {"(abc|def", {}},
        {"abc)|(def", {}},
        {"[[:alpha:]]x|abc", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AlternativeLiterals(c.pattern), c.literals) << c.pattern;
    }
}

// Whenever RE2 finds an alternation in a text, one of its alternatives' literals is in the text.
TEST(RegexLiteral, EveryMatchContainsOneAlternativesLiteral)
{
    std::mt19937 rng(78);
    auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const char* const atoms[] = {"a", "b", "c", ".", "\\.", "[ab]", "[^a]", "(a|bc)", "(?:ab)", "^", "$", "1"};
    const char* const quantifiers[] = {"", "", "", "*", "+", "?", "{2}", "{0,1}"};
    RE2::Options options(RE2::Quiet);
    int matched = 0;
    for (int n = 0; n < 3000; ++n) {
        std::string pattern = pick(2) == 0 ? "(" : "";
        const bool grouped = !pattern.empty();
        const int alternatives = 2 + pick(3);
        for (int a = 0; a < alternatives; ++a) {
            pattern += a == 0 ? "" : "|";
            const int length = 1 + pick(5);
            for (int i = 0; i < length; ++i) {
                pattern += atoms[pick(12)];
                pattern += quantifiers[pick(8)];
            }
        }
        pattern += grouped ? ")" : "";
        const RE2 re(pattern, options);
        const std::vector<std::string> literals = AlternativeLiterals(pattern);
        if (!re.ok() || literals.empty()) {
            continue;
        }
        for (const std::string& text : matchingTexts(re, pick)) {
            ++matched;
            EXPECT_TRUE(std::any_of(literals.begin(), literals.end(),
                                    [&](const std::string& l) { return text.find(l) != std::string::npos; }))
                << "pattern " << pattern << " text " << text;
        }
    }
    EXPECT_GT(matched, 1000);
}

} // namespace
} // namespace Router
