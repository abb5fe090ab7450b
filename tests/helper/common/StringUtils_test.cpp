/*
 * Checks the string helpers: splitting, lower-casing, trimming, hex digit values and a probe that
 * looks for one nested JSON object. Splitting and probing run from tables, while the others are
 * tested directly. Lower-casing and trimming are checked both for their result and for the change
 * they make to their argument.
 */
#include "common/StringUtils.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

struct SplitCase {
    std::string name;
    std::string text;
    std::string delimiter;
    std::vector<std::string> pieces;
};

class SplitStringTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitStringTest, Pieces)
{
    EXPECT_EQ(splitString(GetParam().text, GetParam().delimiter), GetParam().pieces);
}

// A piece is trimmed first and dropped if nothing is left, so "a, ,b" gives two pieces and a lone
// delimiter gives none. Only spaces are trimmed; tabs remain part of the piece. An empty delimiter
// does not split at all: " x,y " comes back as the single piece "x,y".
INSTANTIATE_TEST_SUITE_P(
    Rows, SplitStringTest,
    ::testing::Values(SplitCase{"BlanksAroundPiecesGo", " a , b ,c ", ",", {"a", "b", "c"}},
                      SplitCase{"DoubleCommaGivesNoEmptyPiece", "a,,b", ",", {"a", "b"}},
                      SplitCase{"NoDelimiterGivesTrimmedText", "  whole text ", ",", {"whole text"}},
                      SplitCase{"BlanksOnly", "   ", ",", {}}, SplitCase{"OnlyADelimiter", ",", ",", {}},
                      SplitCase{"BlankPieceDropped", "a, ,b", ",", {"a", "b"}},
                      SplitCase{"WholeOccurrencesOnly", "1--2-3", "--", {"1", "2-3"}},
                      SplitCase{"TabsStay", "\ta ,b\t", ",", {"\ta", "b\t"}},
                      SplitCase{"EmptyDelimiter", " x,y ", "", {"x,y"}}),
    [](const auto& info) { return info.param.name; });

TEST(StringUtilsTest, ToLowerChangesArgumentAndReturnsCopy)
{
    // The last two bytes are a UTF-8 capital letter outside ASCII, which must pass through
    // unchanged.
    std::string text = "MiXeD Case 123 \xC3\x84";
    EXPECT_EQ(toLower(text), "mixed case 123 \xC3\x84");
    EXPECT_EQ(text, "mixed case 123 \xC3\x84");
}

TEST(StringUtilsTest, TrimOnlySpaces)
{
    std::string text = "\tvalue ";
    EXPECT_EQ(trim(text), "\tvalue");
    EXPECT_EQ(text, "\tvalue");
    std::string blanks = "    ";
    EXPECT_EQ(trim(blanks), "");
    EXPECT_TRUE(blanks.empty());
}

TEST(StringUtilsTest, HexDigitValues)
{
    const std::string digits = "0123456789abcdefABCDEF";
    // Runs parallel to the digits above: ten decimal digits, then a to f and A to F, both giving
    // 10 to 15.
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (size_t i = 0; i < digits.size(); ++i) {
        EXPECT_EQ(hexDigitValue(digits[i]), values[i]) << digits[i];
        EXPECT_EQ(hexDigit(digits[i]), values[i]) << digits[i];
    }
    // This variant answers 0 for a bad character, which cannot be told from the digit '0'; the
    // other one returns -1, so callers that must detect bad input need that one.
    EXPECT_EQ(hexDigitValue('g'), 0);
    EXPECT_EQ(hexDigitValue('-'), 0);
    EXPECT_EQ(hexDigitValue('\0'), 0);
    // Includes the direct neighbours of the valid ranges, such as '/' and ':' around the digits
    // and '@' before 'A', to catch bounds that are off by one.
    for (char bad : {'g', 'G', '-', ' ', '\0', '/', ':', '@', '`'}) {
        // Printed as a number because NUL and the blank would be unreadable in a failure message.
        EXPECT_EQ(hexDigit(bad), -1) << int(bad);
    }
}

struct ProbeCase {
    std::string name;
    std::string json;
    bool expected;
};

class ProbeDivertDispatchTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeDivertDispatchTest, Answer)
{
    EXPECT_EQ(probeDivertDispatch(GetParam().json), GetParam().expected);
}

// True needs a root object with "divert" holding "dispatcher" as an object; an empty object is
// enough, an array is not. Text that is no JSON gives false. The row of 100000 open brackets must
// also return false instead of exhausting the stack.
INSTANTIATE_TEST_SUITE_P(Rows, ProbeDivertDispatchTest,
                         ::testing::Values(ProbeCase{"Dispatcher", R"({"divert": {"dispatcher": {}}})", true},
                                           ProbeCase{"WithByteOrderMark",
                                                     "\xEF\xBB\xBF{\"divert\": {\"dispatcher\": {\"a\": 1}}}", true},
                                           ProbeCase{"DispatcherArray", R"({"divert": {"dispatcher": []}})", false},
                                           ProbeCase{"OtherName", R"({"divert": {"dispatch": {}}})", false},
                                           ProbeCase{"AtRoot", R"({"dispatcher": {}})", false},
                                           ProbeCase{"RootArray", R"([{"divert": {"dispatcher": {}}}])", false},
                                           ProbeCase{"NotJson", "divert dispatcher", false},
                                           ProbeCase{"DeeplyNested", std::string(100000, '['), false},
                                           // Refused like every document nested deeper than the
                                           // engine's bound, however valid.
                                           ProbeCase{"DeepButValid",
                                                     R"({"divert": {"dispatcher": {}}, "x": )" +
                                                         std::string(50000, '[') + std::string(50000, ']') + "}",
                                                     false}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace kvproxy
