#include "domainmatch/TextTable.h"

#include <gtest/gtest.h>

#include <string>

namespace Router {
namespace {

uint32_t intern(TextTable& table, const std::string& text)
{
    const size_t begin = table.Block().size();
    table.Block() += text;
    return table.Intern(begin);
}

TEST(TextTable, NumbersDistinctTextsInOrderOfFirstAppearance)
{
    TextTable table;
    EXPECT_EQ(table.Count(), 1u); // the empty text 0
    EXPECT_EQ(intern(table, "b.com"), 1u);
    EXPECT_EQ(intern(table, ".b.com"), 2u);
    EXPECT_EQ(intern(table, "b.com"), 1u); // the copy is taken back off
    EXPECT_EQ(intern(table, ""), 3u);      // an empty text of its own, unlike 0
    EXPECT_EQ(table.Count(), 4u);
    EXPECT_EQ(table.Block(), "b.com.b.com");
    EXPECT_EQ(table.Text(2), ".b.com");
    EXPECT_EQ(table.Text(3), "");
    EXPECT_EQ(table.Find(".b.com"), 2u);
    EXPECT_EQ(table.Find("c.com"), 0u);
}

TEST(TextTable, ManyTextsSurviveGrowthAndARebuiltIndex)
{
    TextTable table;
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(intern(table, "n" + std::to_string(i)), static_cast<uint32_t>(i + 1));
    }
    for (int i = 0; i < 5000; i += 7) {
        EXPECT_EQ(intern(table, "n" + std::to_string(i)), static_cast<uint32_t>(i + 1));
    }
    const std::vector<uint32_t> index = table.ReleaseIndex();
    EXPECT_GE(index.size(), 5001u); // enough entries to serve as a slot table
    EXPECT_EQ(table.ReleaseHashes().size(), 5001u);
    EXPECT_EQ(table.Find("n42"), 0u); // no index until rebuilt
    table.RebuildIndex();
    for (int i = 0; i < 5000; ++i) {
        EXPECT_EQ(table.Find("n" + std::to_string(i)), static_cast<uint32_t>(i + 1));
    }
    EXPECT_EQ(table.Find("n5000"), 0u);
}

} // namespace
} // namespace Router
