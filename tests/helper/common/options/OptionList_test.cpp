/*
 * Covers the option list: lookup by name with use marks, and the cutting of server-pushed text
 * into options. Text is divided at commas, then each piece into words, with quotes and backslashes
 * protecting characters. Limits on name length and total cost end in option_error.
 */
#include "common/options/OptionList.h"

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

TEST(OptionList, FindLastMarksUse)
{
    OptionList list;
    list.addItem(Option({"route", "1"}));
    list.addItem(Option({"other"}));
    list.addItem(Option({"route", "2"}));
    // An option with no words is not stored, so five additions give a size of 4 and the last route
    // sits at index 3.
    list.addItem(Option());
    list.addItem(Option({"route", "3"}));
    ASSERT_EQ(4u, list.size());
    ASSERT_EQ(nullptr, list.findLast("missing"));
    const Option* last = list.findLast("route");
    ASSERT_NE(nullptr, last);
    EXPECT_EQ("3", last->get(1));
    // A lookup marks every option of that name: 2 for the one returned, 1 for the earlier ones it
    // overrides. Options of other names stay at 0.
    EXPECT_EQ(1u, list[0].m_touched);
    EXPECT_EQ(0u, list[1].m_touched);
    EXPECT_EQ(1u, list[2].m_touched);
    EXPECT_EQ(2u, list[3].m_touched);
    list.findLast("route");
    EXPECT_EQ(2u, list[3].m_touched);
    const OptionList::IndexList* positions = list.getIndexPtr("route");
    ASSERT_NE(nullptr, positions);
    // Positions are list indexes in insertion order, so the last entry is the one findLast
    // returns.
    EXPECT_EQ((OptionList::IndexList{0, 2, 3}), *positions);
    const OptionList copy = list;
    EXPECT_EQ("3", copy.findLast("route")->get(1));
}

struct PushCase {
    const char* name;
    const char* text;
    std::vector<std::vector<std::string>> options;
};

class PushedOptions : public ::testing::TestWithParam<PushCase> {};

TEST_P(PushedOptions, CutsIntoDirectives)
{
    const PushCase& c = GetParam();
    const OptionList list = OptionList::fromPushedOptions(c.text);
    // Must be fatal, because the loop indexes the expected options by the size of the actual list.
    ASSERT_EQ(c.options.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(c.options[i], list[i].m_words) << i;
    }
}

// Empty or blank pieces produce no option. A comma that is quoted or follows a backslash stays
// inside its word, and a 0xff byte vanishes without splitting anything.
INSTANTIATE_TEST_SUITE_P(Table, PushedOptions,
                         ::testing::Values(PushCase{"plain",
                                                    "route 10.0.0.0 255.0.0.0,topology subnet",
                                                    {{"route", "10.0.0.0", "255.0.0.0"}, {"topology", "subnet"}}},
                                           PushCase{"emptyPieces", ",, ,ifconfig a b,", {{"ifconfig", "a", "b"}}},
                                           PushCase{"quotedComma",
                                                    "dhcp-option DOMAIN \"a.com,b.com\",x",
                                                    {{"dhcp-option", "DOMAIN", "a.com,b.com"}, {"x"}}},
                                           PushCase{"escapedComma", "a b\\,c", {{"a", "b,c"}}},
                                           PushCase{"escapedQuote", "a \\\"b", {{"a", "\"b"}}},
                                           PushCase{"dropsFF", "a\xff b", {{"a", "b"}}}, PushCase{"empty", "", {}}),
                         [](const auto& info) { return info.param.name; });

TEST(PushedOptionsLimits, BadNameAndBudget)
{
    // A name may have 64 characters but not 65, and must not contain a line break, even inside
    // quotes.
    EXPECT_THROW(OptionList::fromPushedOptions(std::string(65, 'n')), option_error);
    EXPECT_THROW(OptionList::fromPushedOptions("\"a\nb\" x"), option_error);
    EXPECT_NO_THROW(OptionList::fromPushedOptions(std::string(64, 'n')));
    try {
        // Blanks alone yield no option, yet 262144 of them are refused, so the raw text counts
        // towards the limit.
        OptionList::fromPushedOptions(std::string(262144, ' '));
        FAIL();
    } catch (const option_error& e) {
        EXPECT_STREQ("option_error: server-pushed options data too large", e.what());
    }
    // Many tiny options cost far more than their bytes.
    std::string many;
    // This makes only 8000 bytes of text but 4000 separate options.
    for (int i = 0; i < 4000; ++i) {
        many += "a,";
    }
    EXPECT_THROW(OptionList::fromPushedOptions(many), option_error);
}

} // namespace
} // namespace kvproxy
