// The engine's one decimal reader, its whole-text and atoi forms, and the IPv4 text reader built on
// it: overflow never wraps, and each form takes exactly the texts its readers used to.
#include "common/DecimalText.h"

#include <arpa/inet.h>

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "common/ip/IPv4Addr.h"

namespace kvproxy {
namespace {

// The first three members are the input of readDecimal(), the others the result expected from it.
struct ReadCase {
    const char* text;
    uint64_t cap;
    bool sign;
    uint64_t magnitude;
    bool negative;
    // Set when the number is larger than cap, in which case magnitude is cap. A number equal to
    // cap is not saturated: 18446744073709551615 fits UINT64_MAX exactly, and one more saturates.
    bool saturated;
    // Counts digits without the sign, leading zeros included, so "0007" gives 4. Zero means that
    // no number was found.
    size_t digits;
    // Index after the last character taken, sign included: "-42" gives 3 with 2 digits. A lone "-"
    // gives 0, so a sign without digits is not consumed.
    size_t end;
};

TEST(DecimalText, ReadsLeadingDigitsWithoutOverflow)
{
    const ReadCase cases[] = {
        {"123abc", 1000, false, 123, false, false, 3, 3},
        {"-42", 1000, true, 42, true, false, 2, 3},
        {"-42", 1000, false, 0, false, false, 0, 0}, // a sign where none is allowed: no number
        {"+7", 1000, true, 7, false, false, 1, 2},
        {"-", 1000, true, 0, false, false, 0, 0},
        {"", 1000, true, 0, false, false, 0, 0},
        {"1001", 1000, false, 1000, false, true, 4, 4},
        {"18446744073709551616", UINT64_MAX, false, UINT64_MAX, false, true, 20, 20},
        {"18446744073709551615", UINT64_MAX, false, UINT64_MAX, false, false, 20, 20},
        {"99999999999999999999999999999", 255, false, 255, false, true, 29, 29},
        {"0007", 255, false, 7, false, false, 4, 4},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Reading goes on after saturation: the 29 nines exceed 255 at the third digit, yet all 29
        // are consumed, so the caller continues after the whole number.
        const DecimalRead read = readDecimal(c.text, c.cap, c.sign);
        EXPECT_EQ(read.magnitude, c.magnitude);
        EXPECT_EQ(read.negative, c.negative);
        EXPECT_EQ(read.saturated, c.saturated);
        EXPECT_EQ(read.digits, c.digits);
        EXPECT_EQ(read.end, c.end);
    }
}

TEST(DecimalText, WholeTextForms)
{
    EXPECT_EQ(parseUnsignedDecimal("65535", 65535), 65535u);
    EXPECT_EQ(parseUnsignedDecimal("65536", 65535), std::nullopt);
    // This is 2^32 + 10, hence the 10 that a 32-bit wrap would give.
    EXPECT_EQ(parseUnsignedDecimal("4294967306", UINT32_MAX), std::nullopt) << "must not wrap to 10";
    for (const char* refused : {"", "+1", "-1", " 1", "1 ", "1a", "0x10"}) {
        EXPECT_EQ(parseUnsignedDecimal(refused, UINT32_MAX), std::nullopt) << refused;
    }
    EXPECT_EQ(parseSignedDecimal("-128", -128, 127), -128);
    EXPECT_EQ(parseSignedDecimal("-129", -128, 127), std::nullopt);
    EXPECT_EQ(parseSignedDecimal("128", -128, 127), std::nullopt);
    // The magnitude 2^63 is one more than INT64_MAX, so it cannot be held as a positive int64_t
    // and then negated. The same digits without the sign are refused below.
    EXPECT_EQ(parseSignedDecimal("-9223372036854775808", INT64_MIN, INT64_MAX), INT64_MIN);
    EXPECT_EQ(parseSignedDecimal("9223372036854775808", INT64_MIN, INT64_MAX), std::nullopt);
    // Out of range means no value here, at the lower bound too. leadingDecimal() clamps instead.
    EXPECT_EQ(parseSignedDecimal("67", 68, 65535), std::nullopt);
    // A plus sign is refused in the whole-text form, while the atoi form below takes "+5" as 5.
    for (const char* refused : {"", "-", "+5", "--5", "5-", " 5"}) {
        EXPECT_EQ(parseSignedDecimal(refused, INT64_MIN, INT64_MAX), std::nullopt) << refused;
    }
}

TEST(DecimalText, AtoiForm)
{
    struct Case {
        const char* text;
        int64_t expected;
    };
    // Text without a leading number gives 0, so a caller cannot tell it from a real "0". In "- 5"
    // the blank after the sign already ends the number.
    const Case cases[] = {
        {"  \t42abc", 42},
        {"-17", -17},
        {"+5", 5},
        {"abc", 0},
        {"", 0},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
        {"- 5", 0},
        {"2147483648", INT32_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(leadingDecimal(c.text, INT32_MIN, INT32_MAX), c.expected) << c.text;
    }
    // Only the given characters are skipped: the port lists skip blanks, not tabs.
    EXPECT_EQ(leadingDecimal("\t80", INT32_MIN, INT32_MAX, " "), 0);
    EXPECT_EQ(leadingDecimal("  80", INT32_MIN, INT32_MAX, " "), 80);
}

// The IPv4 reader takes exactly the texts inet_pton takes.
TEST(Ipv4Text, AgreesWithInetPton)
{
    // The table carries no expected answers: inet_pton decides for each text, including those with
    // leading zeros.
    const char* const texts[] = {"0.0.0.0",  "255.255.255.255", "192.168.1.20", "10.0.0.300", "1.2.3",
                                 "1.2.3.4.", "01.2.3.4",        "0.0.0.00",     "1.2.3.4 ",   " 1.2.3.4",
                                 "1..3.4",   "1.2.3.-4",        "1.2.3.+4",     "1.2.3.4x",   "",
                                 "::1",      "0x1.2.3.4",       "256.1.1.1",    "9.9.9.9",    "100.64.0.1"};
    for (const char* text : texts) {
        in_addr reference{};
        const bool accepted = inet_pton(AF_INET, text, &reference) == 1;
        const std::optional<uint32_t> read = IPv4::readAddress(text);
        EXPECT_EQ(read.has_value(), accepted) << text;
        if (read && accepted) {
            // inet_pton stores network byte order and readAddress() returns host order, hence the
            // ntohl.
            EXPECT_EQ(*read, ntohl(reference.s_addr)) << text;
        }
    }
    // A NUL inside the text is not the end of it.
    EXPECT_FALSE(IPv4::readAddress(std::string("1.2.3.4\0x", 9)));
}

} // namespace
} // namespace kvproxy
