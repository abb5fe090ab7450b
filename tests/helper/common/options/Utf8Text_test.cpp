/*
 * Checks that text is made printable and measured in UTF-8 characters, with malformed input
 * replaced and never refused.
 */
#include "common/options/Utf8Text.h"

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

struct Utf8Case {
    const char* name;
    std::string text;
    // Limit in characters, not bytes: a four-byte character fits a limit of 1. 0 means no limit.
    size_t max;
    std::string printable;
    size_t length;
};

class Utf8Table : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Table, PrintableAndLength)
{
    const Utf8Case& c = GetParam();
    EXPECT_EQ(c.printable, utf8Printable(c.text, c.max));
    EXPECT_EQ(c.length, utf8Length(c.text));
}

// Each byte of an invalid sequence becomes its own question mark and counts as one character, so a
// three-byte surrogate has length 3. Cutting affects only the printable text; the length of
// "abcdef" stays 6.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Table,
    ::testing::Values(Utf8Case{"ascii", "abc", 0, "abc", 3}, Utf8Case{"cut", "abcdef", 3, "abc...", 6},
                      Utf8Case{"exactLimit", "abc", 3, "abc", 3}, Utf8Case{"twoByte", "\xc3\xa9x", 0, "\xc3\xa9x", 2},
                      Utf8Case{"fourByte", "\xf0\x9f\x98\x80", 1, "\xf0\x9f\x98\x80", 1},
                      Utf8Case{"controls", "a\tb\x01\x7f", 0, "a b??", 5}, Utf8Case{"overlong", "\xc0\xaf", 0, "??", 2},
                      Utf8Case{"surrogate", "\xed\xa0\x80", 0, "???", 3},
                      Utf8Case{"aboveMax", "\xf4\x90\x80\x80", 0, "????", 4},
                      Utf8Case{"truncated", "\xe2\x82", 0, "??", 2}, Utf8Case{"strayContinuation", "\x80", 0, "?", 1}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace kvproxy
