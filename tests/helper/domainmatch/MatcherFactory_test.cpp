/*
 * Checks how NewMatcher turns a type number and a pattern into a matcher, or into null when it
 * refuses the entry. A type table from MakeTypeTable is passed to each call, and a RefusedPatterns
 * collector can be added to record refused regular expressions. Bad patterns are caught at
 * different times: some when the matcher is made, others only when the expression is compiled,
 * which shows up in the log and not as null. The index tests here cover that second path.
 */
#include "domainmatch/IIndexMatcher.h"
#include "domainmatch/MatcherFactory.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace Router {
namespace {

// These numbers are passed to NewMatcher as the entry type; 4 and -1 serve below as types it
// refuses.
constexpr int32_t kPlain = 0;
constexpr int32_t kRegex = 1;
constexpr int32_t kRootDomain = 2;
constexpr int32_t kFull = 3;

TEST(MatcherFactory, MatchersOfEachKind)
{
    struct Case {
        int32_t type;
        std::string pattern;
        std::string domain;
        bool matches;
    };
    // A domain pattern needs equality or a dot just before the suffix. So ".example.com" matches
    // "a..example.com", where a dot precedes the suffix, but not "a.example.com", where "a" does.
    // Keywords aren't normalised: "example.com." keeps its dot and isn't found in "example.com".
    // An empty keyword matches any name, while an empty full pattern matches only the empty name.
    const Case cases[] = {
        {kRootDomain, "example.com", "example.com", true},
        {kRootDomain, "example.com", "a.example.com", true},
        {kRootDomain, "example.com", "a.b.example.com", true},
        {kRootDomain, "example.com", "aexample.com", false},
        {kRootDomain, "example.com", "example.com.cn", false},
        {kRootDomain, "example.com", "xample.com", false},
        {kRootDomain, "example.com", "Example.com", false},
        {kRootDomain, ".example.com", ".example.com", true},
        {kRootDomain, ".example.com", "a..example.com", true},
        {kRootDomain, ".example.com", "a.example.com", false},
        {kRootDomain, "Example.COM", "example.com", true}, // pattern normalised
        {kFull, "", "", true},
        {kFull, "", "a", false},
        {kFull, "Example.COM", "example.com", false}, // full patterns kept as given
        {kFull, "a.b", "a.b", true},
        {kFull, "a.b", "x.a.b", false},
        {kPlain, "", "", true},
        {kPlain, "", "anything", true},
        {kPlain, "ample", "example.com", true},
        {kPlain, "example.com.", "example.com", false},
        {kRegex, "com$", "example.com", true},
        {kRegex, "com$", "example.com.cn", false},
        {kRegex, "^ex.*\\.com", "example.com", true},
        // Case-sensitive, patterns as written: names reach matchers lower-cased.
        {kRegex, "^ADS[0-9]+\\.", "ads12.example.com", false},
        {kRegex, "(?i)^ADS[0-9]+\\.", "ads12.example.com", true},
        {kRegex, "^ads[0-9]+\\.", "ads12.example.com", true},
        // Nested quantifiers: linear time, whatever the name (a backtracking engine tries every
        // split of the x's).
        {kRegex, "(x+x+)+y", std::string(253, 'x'), false},
        {kRegex, "(x+x+)+y", std::string(252, 'x') + "y", true},
    };
    const TypeTable table = MakeTypeTable();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.pattern + " vs " + c.domain);
        const MatcherPtr m = NewMatcher(table, c.type, c.pattern);
        // ASSERT leaves the test here, so a null matcher is never dereferenced on the next line.
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->Match(c.domain), c.matches);
    }
}

TEST(MatcherFactory, KindsAndDisplayForms)
{
    const TypeTable table = MakeTypeTable();
    struct Case {
        int32_t type;
        MatcherType kind;
        std::string display;
        std::string pattern;
    };
    // The same text "Ab" goes in each time; only the domain kind lowers it, in both the display
    // form and the pattern.
    const Case cases[] = {
        {kPlain, MatcherType::Substr, "keyword:Ab", "Ab"},
        {kRegex, MatcherType::Regex, "regex:Ab", "Ab"},
        {kRootDomain, MatcherType::Domain, "domain:ab", "ab"},
        {kFull, MatcherType::Full, "full:Ab", "Ab"},
    };
    for (const Case& c : cases) {
        const MatcherPtr m = NewMatcher(table, c.type, "Ab");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->Type(), c.kind);
        EXPECT_EQ(m->String(), c.display);
        EXPECT_EQ(m->Pattern(), c.pattern);
    }
}

TEST(MatcherFactory, RefusedEntriesGiveNoMatcher)
{
    const TypeTable table = MakeTypeTable();
    struct Case {
        int32_t type;
        std::string pattern;
        bool regexRefused; // noted for the builder's log line
    };
    // Only refused regular expressions reach the collector. A bad domain pattern or an unknown
    // type also gives null, but the count stays 0. The nested repetition multiplies out to 100 *
    // 100 * 100, a million copies of "a".
    const Case cases[] = {
        {kRootDomain, "exa_mple.com", false},
        {kRootDomain, "exa mple.com", false},
        {kRootDomain, "\xd0\xbf\xd1\x80\xd0\xb8.com", false},
        {kRootDomain, "", false},
        {kRegex, "(", true},
        {kRegex, "(a)\\1", true},               // back-references need backtracking
        {kRegex, "a(?=b)", true},               // so do look-arounds
        {kRegex, "((a{100}){100}){100}", true}, // over RE2's repetition bound
        {4, "example.com", false},
        {-1, "example.com", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.pattern);
        // A new collector for each case keeps the count at 0 or 1.
        RefusedPatterns refused;
        EXPECT_EQ(NewMatcher(table, c.type, c.pattern, &refused), nullptr);
        EXPECT_EQ(refused.Count(), c.regexRefused ? 1u : 0u);
        EXPECT_EQ(NewMatcher(table, c.type, c.pattern), nullptr); // no collector needed
    }
}

// A pattern that parses but whose program is over RE2's memory bound: a matcher is made, and it
// matches nothing; where it is compiled (the matcher's first match, or the index's build) one
// line says so.
TEST(MatcherFactory, ProgramOverTheBoundMatchesNothingAndIsLogged)
{
    // A count of 1000 is still accepted by the parser; the size comes from repeating the large
    // Unicode letter class that often.
    const std::string huge = "\\pL{1000}";
    kvtest::LogCapture log;
    const MatcherPtr alone = NewMatcher(MakeTypeTable(), kRegex, huge);
    ASSERT_NE(alone, nullptr);
    // Must run before the first Match: nothing has been compiled yet, so nothing may have been
    // logged.
    EXPECT_FALSE(log.contains("refused"));
    // A thousand letters would satisfy the pattern, so false shows that the oversized program
    // matches nothing.
    EXPECT_FALSE(alone->Match(std::string(1000, 'a')));
    EXPECT_TRUE(log.contains("regular expression \"\\pL{1000}\" refused: pattern too large")) << log.text();

    for (const char* kind : {"mph", "linear"}) {
        // Without this, the line logged for an earlier matcher would satisfy the check below.
        log.clear();
        const IndexMatcherPtr index = NewIndexMatcher(kind);
        index->Add(NewMatcher(MakeTypeTable(), kRegex, huge));
        index->Add(NewMatcher(MakeTypeTable(), kRegex, "a"));
        ASSERT_TRUE(index->Build());
        // The oversized pattern still takes id 1, so the working "a" is reported as 2.
        EXPECT_EQ(index->Match(std::string(1000, 'a')), IdList{2}) << kind;
        EXPECT_TRUE(log.contains("pattern too large")) << kind << log.text();
    }
}

TEST(MatcherFactory, RefusedPatternsSummary)
{
    RefusedPatterns refused;
    EXPECT_EQ(refused.Summary(), "");
    // The pattern is 205 characters long and holds a control byte, so it exercises both the "?"
    // replacement and the cut to "...".
    refused.Add("bad\x01(" + std::string(200, 'a'), "missing )");
    refused.Add("second", "other");
    const std::string summary = refused.Summary();
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // check. The second pattern is counted but not quoted.
    EXPECT_EQ(refused.Count(), 2u);
    // The first pattern, printable and cut short; the reason RE2 gave.
    EXPECT_EQ(summary.rfind("2 regular expression(s) refused, first \"bad?(aaa", 0), 0u) << summary;
    EXPECT_NE(summary.find("...\": missing )"), std::string::npos) << summary;
    EXPECT_LT(summary.size(), 160u);
}

// Letters, digits, hyphens and dots pass, with capitals lowered. An empty result means refusal, so
// an empty pattern can't be told from a bad one, and NewMatcher refuses both for domains.
TEST(MatcherFactory, NormalizeDomainPattern)
{
    EXPECT_EQ(NormalizeDomainPattern("Example.COM"), "example.com");
    EXPECT_EQ(NormalizeDomainPattern("a-b.0-9.c"), "a-b.0-9.c");
    EXPECT_EQ(NormalizeDomainPattern("a_b"), "");
    EXPECT_EQ(NormalizeDomainPattern("\x80"), "");
    EXPECT_EQ(NormalizeDomainPattern(""), "");
}

} // namespace
} // namespace Router
