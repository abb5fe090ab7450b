#include "RuleMix.h"
#include "domainmatch/IIndexMatcher.h"
#include "domainmatch/LinearIndexMatcher.h"
#include "domainmatch/MatcherFactory.h"
#include "domainmatch/MphIndexMatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace Router {
namespace {

struct Entry {
    int32_t type; // routercommon::Domain::Type
    std::string value;
};

IndexMatcherPtr build(std::string_view kind, const std::vector<Entry>& entries)
{
    IndexMatcherPtr index = NewIndexMatcher(kind);
    const TypeTable table = MakeTypeTable();
    for (const Entry& e : entries) {
        index->Add(NewMatcher(table, e.type, e.value));
    }
    EXPECT_TRUE(index->Build());
    return index;
}

TEST(IndexMatcher, KindTextChoosesTheImplementation)
{
    struct Case {
        const char* kind;
        bool mph;
    };
    const Case cases[] = {{"mph", true},  {"hybrid", true},  {"MPH", false},
                          {"Mph", false}, {"linear", false}, {"", false}};
    for (const Case& c : cases) {
        const IndexMatcherPtr index = NewIndexMatcher(c.kind);
        EXPECT_EQ(dynamic_cast<MphIndexMatcher*>(index.get()) != nullptr, c.mph) << c.kind;
        EXPECT_EQ(dynamic_cast<LinearIndexMatcher*>(index.get()) != nullptr, !c.mph) << c.kind;
    }
}

TEST(IndexMatcher, GroupsAnswerInTheirOrder)
{
    struct Case {
        const char* kind;
        std::vector<Entry> entries;
        std::string input;
        IdList expected;
    };
    // Full example.com (1), domain example.com (2), keyword example (3), regex ^ex (4).
    const std::vector<Entry> mixed = {{3, "example.com"}, {2, "example.com"}, {0, "example"}, {1, "^ex"}};
    const std::vector<Entry> mixedReordered = {{1, "^ex"}, {0, "example"}, {2, "example.com"}, {3, "example.com"}};
    const Case cases[] = {
        {"linear", {}, "example.com", {}},
        {"mph", {}, "example.com", {}},
        {"linear", mixed, "example.com", {1, 2, 3, 4}},
        {"mph", mixed, "example.com", {1, 2, 3, 4}},
        {"linear", mixedReordered, "example.com", {4, 3, 2, 1}},
        {"mph", mixedReordered, "example.com", {4, 3, 2, 1}},
        {"linear", mixed, "www.example.com", {2, 3}},
        {"mph", mixed, "www.example.com", {2, 3}},
        {"linear", {{1, "b$"}}, "a.b", {1}},
        {"mph", {{1, "b$"}}, "a.b", {1}},
        {"linear", {{2, "a.b"}, {2, "a.b"}}, "a.b", {1, 2}},
        {"mph", {{2, "a.b"}, {2, "a.b"}}, "a.b", {1, 2}},
        // Full patterns with capitals: the hash group lowers them, the linear group does not.
        {"linear", {{3, "A.B"}}, "a.b", {}},
        {"mph", {{3, "A.B"}}, "a.b", {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.input);
        const IndexMatcherPtr index = build(c.kind, c.entries);
        EXPECT_EQ(index->Size(), c.entries.size());
        EXPECT_EQ(index->Match(c.input), c.expected);
        EXPECT_EQ(index->MatchAny(c.input), !c.expected.empty());
    }
}

TEST(IndexMatcher, IdsFollowAddingOrder)
{
    IndexMatcherPtr index = NewIndexMatcher("mph");
    const TypeTable table = MakeTypeTable();
    EXPECT_EQ(index->Add(NewMatcher(table, 3, "a")), 1u);
    EXPECT_EQ(index->Add(NewMatcher(table, 1, "b")), 2u);
    EXPECT_EQ(index->Add(NewMatcher(table, 0, "c")), 3u);
    EXPECT_EQ(index->Size(), 3u);
}

} // namespace
} // namespace Router

namespace Router {
namespace {

TEST(IndexMatcher, KeywordsBeyondTheAutomatonBoundAreStillFound)
{
    MphIndexMatcher index(8); // root + 7 nodes
    const TypeTable table = MakeTypeTable();
    index.Add(NewMatcher(table, 0, "abc"));   // 4 nodes
    index.Add(NewMatcher(table, 0, "defgh")); // would need 9: asked one by one
    index.Add(NewMatcher(table, 0, "x"));     // 5 nodes
    ASSERT_TRUE(index.Build());
    EXPECT_EQ(index.Match("abcdefghx"), (IdList{1, 3, 2}));
    EXPECT_TRUE(index.MatchAny("zdefghz"));
    EXPECT_FALSE(index.MatchAny("defg"));
}

// Keywords that share their endings take the shared nodes once: all three fit in 8 nodes, which
// their 3 + 7 + 8 bytes would not.
TEST(IndexMatcher, KeywordsSharingEndingsAllFitTheAutomaton)
{
    MphIndexMatcher index(8);
    const TypeTable table = MakeTypeTable();
    index.Add(NewMatcher(table, 0, "ker"));     // root + 3
    index.Add(NewMatcher(table, 0, "tracker")); // + 4
    index.Add(NewMatcher(table, 0, "ker"));     // + 0
    ASSERT_TRUE(index.Build());
    IdList found = index.Match("tracker");
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (IdList{1, 2, 3}));
    EXPECT_FALSE(index.MatchAny("tracke"));
}

} // namespace
} // namespace Router

namespace Router {
namespace {

// How many ids of the rule a name should get, by each kind's own rule read plainly: the name
// itself (full), the name or a subdomain (domain), each occurrence (keyword, as the automaton
// reports them), a search (regular expression, by std::regex: an engine apart from RE2).
size_t expectedCount(const test::Rule& rule, const std::regex* regex, const std::string& host)
{
    switch (rule.type) {
    case test::kRuleFull:
        return host == rule.value ? 1 : 0;
    case test::kRuleDomain:
        return host == rule.value || (host.size() > rule.value.size() && host.ends_with(rule.value) &&
                                      host[host.size() - rule.value.size() - 1] == '.')
                   ? 1
                   : 0;
    case test::kRuleKeyword: {
        size_t count = 0;
        for (size_t at = host.find(rule.value); at != std::string::npos; at = host.find(rule.value, at + 1)) {
            ++count;
        }
        return count;
    }
    default:
        return std::regex_search(host, *regex) ? 1 : 0;
    }
}

// The index the engine uses, over random rules of every kind, against a walk that asks each rule
// in turn: the same ids (as a multiset: each group has its own order) and the same MatchAny.
TEST(IndexMatcher, PerfectHashIndexAgreesWithAWalkOverEveryRule)
{
    const test::RuleMix mix =
        test::RuleMixMaker(42).make({.full = 300, .domain = 700, .keyword = 150, .regex = 90}, 3000);
    const TypeTable table = MakeTypeTable();
    const IndexMatcherPtr index = NewIndexMatcher("mph");
    std::vector<std::regex> regexes;
    regexes.reserve(mix.rules.size());
    for (const test::Rule& rule : mix.rules) {
        ASSERT_EQ(index->Add(NewMatcher(table, rule.type, rule.value)), regexes.size() + 1);
        regexes.emplace_back(rule.type == test::kRuleRegex ? rule.value : std::string());
    }
    ASSERT_TRUE(index->Build());
    size_t hits = 0;
    for (const std::string& host : mix.hosts) {
        IdList expected;
        for (uint32_t id = 1; id <= mix.rules.size(); ++id) {
            expected.insert(expected.end(), expectedCount(mix.rules[id - 1], &regexes[id - 1], host), id);
        }
        IdList got = index->Match(host);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected) << host;
        EXPECT_EQ(index->MatchAny(host), !expected.empty()) << host;
        hits += expected.empty() ? 0 : 1;
    }
    EXPECT_GT(hits, mix.hosts.size() / 3); // the names do hit every kind
}

} // namespace
} // namespace Router
