#include "domainmatch/TextTable.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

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

// Texts chosen so that the standard library's fixed string hash gives them all the same low 16
// bits: under it they all land on one slot and each insertion walks past all the others (100,000
// such rules took seconds to build). Under the process's secret key they spread like any texts.
TEST(TextTable, TextsChosenToCollideUnderAFixedHashDoNotCluster)
{
    std::ifstream fixture(std::string(kvtest::testSourceDir()) +
                          "/helper/domainmatch/fixtures/std_hash_collisions.txt");
    std::vector<std::string> texts;
    for (std::string line; std::getline(fixture, line);) {
        texts.push_back(line);
    }
    ASSERT_EQ(texts.size(), 2000u);
    TextTable table;
    for (const std::string& text : texts) {
        intern(table, text);
    }
    for (size_t i = 0; i < texts.size(); i += 97) {
        EXPECT_EQ(table.Find(texts[i]), i + 1);
    }
    // The longest run of occupied entries in the index: every probe walks at most that far.
    const std::vector<uint32_t> index = table.ReleaseIndex();
    size_t longest = 0;
    size_t run = 0;
    for (size_t i = 0; i < 2 * index.size(); ++i) {
        run = index[i % index.size()] != 0 ? run + 1 : 0;
        longest = std::max(longest, std::min(run, index.size()));
    }
    EXPECT_LT(longest, 200u) << "of " << index.size() << " entries";
}

} // namespace
} // namespace Router
