#include "domainmatch/IIndexMatcher.h"
#include "domainmatch/LinearIndexMatcher.h"
#include "domainmatch/MatcherFactory.h"
#include "domainmatch/MphIndexMatcher.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace Router
