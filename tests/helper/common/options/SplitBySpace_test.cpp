/*
 * Checks the word splitter: runs of blanks, tabs and line breaks separate words, double quotes
 * keep blanks together, and a backslash escapes a quote or another backslash.
 */
#include "common/options/SplitBySpace.h"

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

struct SplitCase {
    const char* name;
    std::string text;
    std::vector<std::string> words;
};

class SplitBySpaceTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitBySpaceTable, Splits)
{
    EXPECT_EQ(GetParam().words, splitBySpace(GetParam().text));
}

// A backslash before a blank is dropped and the blank still separates. Empty quotes give one empty
// word, whereas empty text gives none. The 0xff literal is written in two pieces because the hex
// escape would otherwise take in the b.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitBySpaceTable,
    ::testing::Values(SplitCase{"twoBlanks", "a  b", {"a", "b"}}, SplitCase{"quoted", "\"a  b\"", {"a  b"}},
                      SplitCase{"escapedQuote", "\\\"a", {"\"a"}}, SplitCase{"escapedBackslash", "a\\\\b", {"a\\b"}},
                      SplitCase{"escapedBlankStillSplits", "a\\ b", {"a", "b"}}, SplitCase{"emptyQuotes", "\"\"", {""}},
                      SplitCase{"edges", "  a\t\n b  ", {"a", "b"}},
                      SplitCase{"ffDropped",
                                "a\xff"
                                "b",
                                {"ab"}},
                      SplitCase{"empty", "", {}}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace kvproxy
