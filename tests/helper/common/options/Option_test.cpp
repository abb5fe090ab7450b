/*
 * Tests one option, a list of words whose first word is its name: argument counts, printable
 * rendering, argument validation and integer parsing. Failures surface as option_error, and the
 * exact messages are compared through a helper that turns a thrown exception into its text.
 */
#include "common/options/Option.h"

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

// Runs the body and returns the text of the exception it throws, or an empty string if it returns
// normally. Comparing with "" therefore asserts that nothing was thrown.
std::string errorOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(OptionArgs, CountMessages)
{
    const Option ifconfig({"ifconfig", "1.2.3.4"});
    // The limits passed in count the name as a word. The minArgs message leaves it out, so 3 is
    // reported as 2, while exactArgs reports its number unchanged.
    EXPECT_EQ("option_error: option 'ifconfig' must have at least 2 arguments", errorOf([&] { ifconfig.minArgs(3); }));
    EXPECT_EQ("", errorOf([&] { ifconfig.minArgs(2); }));
    const Option dhcp({"dhcp-option", "PROXY_HTTP", "host"});
    EXPECT_EQ("option_error: option 'dhcp-option' must have exactly 4 arguments", errorOf([&] { dhcp.exactArgs(4); }));
    EXPECT_EQ("", errorOf([&] { dhcp.exactArgs(3); }));
}

TEST(OptionArgs, ReferenceAndRenderArePrintable)
{
    const Option longName({std::string(40, 'n')});
    // Names are cut after 32 characters, so a long pushed name cannot flood a message.
    EXPECT_EQ("option '" + std::string(32, 'n') + "...'", longName.errRef());
    EXPECT_EQ("option", Option().errRef());
    EXPECT_EQ("[route] [10.0.0.0] [255.0.0.0] [net_gateway]",
              Option({"route", "10.0.0.0", "255.0.0.0", "net_gateway"}).render());
    // A line break turns into a blank and another control byte into a question mark, which keeps
    // the output on one line.
    EXPECT_EQ("[a b] [?]", Option({"a\nb", "\x01"}).render());
    EXPECT_EQ("", Option().render());
}

TEST(OptionArgs, ValidateArg)
{
    const Option o({"x", std::string(16, 'a'), std::string(17, 'a'), "a\nb", "\xc3\xa9\xc3\xa9"});
    EXPECT_EQ("", errorOf([&] { o.validateArg(1, 16); }));
    EXPECT_EQ("option_error: option 'x' is too long", errorOf([&] { o.validateArg(2, 16); }));
    // The text is far below 256 characters; the line break alone causes the refusal.
    EXPECT_EQ("option_error: option 'x' is multiline", errorOf([&] { o.validateArg(3, 256); }));
    EXPECT_EQ("", errorOf([&] { o.validateArg(4, 2); })); // two characters, four bytes
    // A maximum of 0 switches the length check off.
    EXPECT_EQ("", errorOf([&] { o.validateArg(2, 0); }));
    // An index past the last word is accepted silently, so presence has to be checked separately.
    EXPECT_EQ("", errorOf([&] { o.validateArg(9, 1); }));
}

struct NumCase {
    const char* name;
    const char* word;
    // Compared only when error is null; the failing rows just fill it with 0.
    int32_t value;
    const char* error; // nullptr: expect value
};

class OptionGetNum : public ::testing::TestWithParam<NumCase> {};

TEST_P(OptionGetNum, ReadsOrFails)
{
    const NumCase& c = GetParam();
    const Option o({"route", c.word});
    if (c.error == nullptr) {
        EXPECT_EQ(c.value, o.getNum(1));
    } else {
        EXPECT_EQ(c.error, errorOf([&] { o.getNum(1); }));
    }
}

// Hex input may use all 32 bits and is read as signed, so 0xffffffff gives -1, while decimal must
// fit int32_t. 4294967297 is 2^32 + 1 and would pass as 1 if it wrapped. Only a lowercase 0x
// selects hex; 0X1F is read as decimal and fails at the X.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionGetNum,
    ::testing::Values(NumCase{"hex", "0x1F", 31, nullptr}, NumCase{"hexMixedCase", "0xaB", 171, nullptr},
                      NumCase{"negative", "-5", -5, nullptr}, NumCase{"dashAlone", "-", 0, nullptr},
                      NumCase{"max", "2147483647", 2147483647, nullptr},
                      NumCase{"min", "-2147483648", INT32_MIN, nullptr},
                      NumCase{"hexAllOnes", "0xffffffff", -1, nullptr},
                      NumCase{"upperX", "0X1F", 0, "option_error: option 'route'[1] must be a number"},
                      NumCase{"fraction", "1.5", 0, "option_error: option 'route'[1] must be a number"},
                      NumCase{"empty", "", 0, "option_error: option 'route'[1] must be a number"},
                      NumCase{"hexEmpty", "0x", 0, "option_error: option 'route'[1] expecting a hex number"},
                      NumCase{"hexBad", "0xG", 0, "option_error: option 'route'[1] expecting a hex number"},
                      NumCase{"overflow", "2147483648", 0, "option_error: option 'route'[1] must be a number"},
                      NumCase{"wrapsAt32", "4294967297", 0, "option_error: option 'route'[1] must be a number"},
                      NumCase{"hexOverflow", "0x100000000", 0,
                              "option_error: option 'route'[1] expecting a hex number"}),
    [](const auto& info) { return info.param.name; });

TEST(OptionGetNumMissing, NeedsTheWord)
{
    // Index 4 needs five words, and the message again leaves out the name.
    EXPECT_EQ("option_error: option 'route' must have at least 4 arguments", errorOf([] {
                  Option({"route", "a"}).getNum(4);
              }));
    // rangeError throws by itself without reading the word: this option has no index 4.
    EXPECT_EQ("option_error: option 'route'[4] must be in the range [0,1000000]",
              errorOf([] { Option({"route"}).rangeError(4, 0, 1000000); }));
}

} // namespace
} // namespace kvproxy
