#include "domainmatch/RegexMatcher.h"
#include "domainmatch/RegexSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace Router {
namespace {

// Positions of the patterns RE2 finds in the text, asked one by one.
std::vector<uint32_t> oneByOne(const std::vector<std::unique_ptr<RE2>>& patterns, const std::string& text)
{
    std::vector<uint32_t> out;
    for (uint32_t p = 0; p < patterns.size(); ++p) {
        if (RE2::PartialMatch(text, *patterns[p])) {
            out.push_back(p);
        }
    }
    return out;
}

// With room for only a few patterns per set, the list is split into several sets and a pattern
// too large for any set is asked alone; the answers are those of each pattern asked by itself.
TEST(RegexSet, SplitsWhatDoesNotFitAndAnswersAsEachPatternAlone)
{
    std::mt19937 rng(5);
    auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    std::vector<std::string> patterns;
    for (int i = 0; i < 60; ++i) {
        std::string p = pick(2) == 0 ? "^" : "";
        for (int k = 0, n = 2 + pick(3); k < n; ++k) {
            p += "abc"[pick(3)];
        }
        p += pick(2) == 0 ? "[0-9]+\\." : "(x|y)?$";
        patterns.push_back(p);
    }
    patterns.push_back("q\\pL{40}"); // thousands of instructions: over the small bound alone
    std::vector<std::unique_ptr<RE2>> alone;
    for (const std::string& p : patterns) {
        alone.push_back(std::make_unique<RE2>(p, RegexMatcher::Options()));
    }
    std::vector<uint32_t> positions(patterns.size());
    for (uint32_t i = 0; i < positions.size(); ++i) {
        positions[i] = i;
    }

    RE2::Options small = RegexMatcher::Options();
    small.set_max_mem(16 << 10);
    RegexSet split(small);
    split.Compile(patterns, positions);
    EXPECT_GT(split.SetCount(), 1u);

    RegexSet whole(RegexMatcher::Options());
    whole.Compile(patterns, positions);
    EXPECT_EQ(whole.SetCount(), 1u);

    std::vector<std::string> texts = {"", "abc1.", "xab", "cab", "q" + std::string(40, 'z'), "ab12.c"};
    for (int i = 0; i < 300; ++i) {
        std::string t;
        for (int k = 0, n = pick(8); k < n; ++k) {
            t += "abc1.xyq"[pick(8)];
        }
        texts.push_back(t);
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::vector<uint32_t> expected = oneByOne(alone, text);
        for (const RegexSet* set : {&split, &whole}) {
            std::vector<uint32_t> got;
            set->Match(text, got);
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, expected);
            EXPECT_EQ(set->MatchAny(text), !expected.empty());
        }
    }
}

TEST(RegexSet, EmptyListMatchesNothing)
{
    RegexSet set(RegexMatcher::Options());
    set.Compile({}, {});
    std::vector<uint32_t> got;
    set.Match("anything", got);
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(set.MatchAny("anything"));
    EXPECT_EQ(set.SetCount(), 0u);
}

} // namespace
} // namespace Router
