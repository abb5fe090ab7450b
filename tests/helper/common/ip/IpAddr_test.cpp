/*
 * Exercises address parsing, printing, masking and conversion, together with the netmask, number
 * and error-text helpers beneath them. Two parameterized tables carry most of the cases; in both,
 * one field of the row decides whether the body expects a value or an exception. Accepted input is
 * usually checked by a round trip: text to address to text, prefix length to mask to prefix
 * length, or address to Asio and back. Refused input is checked by exception type or by its full
 * text, so rewording a message breaks these tests.
 */
#include "common/ip/IpAddr.h"

#include <net/if.h>

#include <gtest/gtest.h>

namespace kvproxy::IP {
namespace {

struct ParseCase {
    const char* name;
    const char* text;
    // Spliced into the error text ahead of the family, as in "parsing x IPv6 address"; nullptr
    // leaves the word out.
    const char* title;
    // UNSPEC accepts either family. V4 or V6 refuses the other one even when the text is a valid
    // address.
    Addr::Version required;
    Addr::Version expectVersion; // UNSPEC: expect an error
    const char* expectText;      // toString, or the exception text
};

class AddrParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(AddrParse, ParsesOrExplains)
{
    const ParseCase& c = GetParam();
    if (c.expectVersion == Addr::UNSPEC) {
        try {
            Addr::fromString(c.text, c.title, c.required);
            // FAIL records the failure and returns from the test body; it throws nothing, so the
            // catch below cannot swallow it.
            FAIL() << "expected an error";
        } catch (const ip_exception& e) {
            EXPECT_STREQ(c.expectText, e.what());
        }
        return;
    }
    const Addr a = Addr::fromString(c.text, c.title, c.required);
    EXPECT_EQ(c.expectVersion, a.version());
    EXPECT_EQ(c.expectText, a.toString());
}

INSTANTIATE_TEST_SUITE_P(
    Table, AddrParse,
    ::testing::Values(ParseCase{"v4", "10.0.0.1", nullptr, Addr::UNSPEC, Addr::V4, "10.0.0.1"},
                      ParseCase{"v6", "2001:db8::1", nullptr, Addr::UNSPEC, Addr::V6, "2001:db8::1"},
                      ParseCase{"mappedV6", "::ffff:1.2.3.4", nullptr, Addr::UNSPEC, Addr::V6, "::ffff:1.2.3.4"},
                      ParseCase{"requiredV4", "10.0.0.1", "x", Addr::V4, Addr::V4, "10.0.0.1"},
                      ParseCase{"wrongVersion", "1.2.3.4", "x", Addr::V6, Addr::UNSPEC,
                                "ip_exception: error parsing x IPv6 address '1.2.3.4' : wrong IP version"},
                      ParseCase{"garbageTitled", "x.y", "route-gateway", Addr::UNSPEC, Addr::UNSPEC,
                                "ip_exception: error parsing route-gateway IP address 'x.y' : Invalid argument"},
                      ParseCase{"garbageUntitled", "300.1.1.1", nullptr, Addr::UNSPEC, Addr::UNSPEC,
                                "ip_exception: error parsing IP address '300.1.1.1' : Invalid argument"},
                      ParseCase{"zoneOnGlobalNotNumber", "2001:db8::1%lo", nullptr, Addr::UNSPEC, Addr::UNSPEC,
                                "ip_exception: error parsing IP address '2001:db8::1%lo' : Invalid argument"},
                      ParseCase{"zoneOverflows", "fe80::1%4294967296", nullptr, Addr::UNSPEC, Addr::UNSPEC,
                                "ip_exception: error parsing IP address 'fe80::1%4294967296' : Invalid argument"}),
    [](const auto& info) { return info.param.name; });

TEST(AddrZone, LinkLocalNamesInterfaceOrNumber)
{
    const Addr byName = Addr::fromString("fe80::1%lo");
    // Interface indexes differ between hosts, so the expected one is looked up at run time. The
    // test relies on an interface called lo.
    EXPECT_EQ(if_nametoindex("lo"), byName.ipv6Value().m_scopeId);
    EXPECT_EQ(7u, Addr::fromString("fe80::1%7").ipv6Value().m_scopeId);
    EXPECT_EQ(9u, Addr::fromString("2001:db8::1%9").ipv6Value().m_scopeId);
    // Different zones make different addresses.
    EXPECT_NE(Addr::fromString("fe80::1%7"), Addr::fromString("fe80::1%8"));
}

TEST(AddrWords, V6WordsLeastSignificantFirst)
{
    const IPv6::Addr v6 = Addr::fromString("2001:db8::1:2").ipv6Value();
    // Word 0 holds the last two groups, 1 and 2, as 0x0001 << 16 | 0x0002; word 3 holds the
    // leading 2001:0db8. The IPv4 value likewise has its first octet on top: 10 << 24 | 1 is
    // 0x0a000001.
    EXPECT_EQ(0x00010002u, v6.m_words[0]);
    EXPECT_EQ(0x20010db8u, v6.m_words[3]);
    EXPECT_EQ(0x0a000001u, Addr::fromString("10.0.0.1").ipv4Value());
}

struct MaskCase {
    const char* name;
    Addr::Version version;
    unsigned prefix;
    const char* mask; // nullptr: "bad prefix len"
};

class NetmaskFromPrefix : public ::testing::TestWithParam<MaskCase> {};

TEST_P(NetmaskFromPrefix, RoundTrips)
{
    const MaskCase& c = GetParam();
    if (c.mask == nullptr) {
        try {
            Addr::netmaskFromPrefixLen(c.version, c.prefix);
            FAIL();
        } catch (const std::exception& e) {
            // Matching only the phrase through std::exception lets the two families throw
            // different types with different prefixes.
            EXPECT_NE(std::string::npos, std::string(e.what()).find("bad prefix len")) << e.what();
        }
        return;
    }
    const Addr mask = Addr::netmaskFromPrefixLen(c.version, c.prefix);
    EXPECT_EQ(c.mask, mask.toString());
    EXPECT_EQ(c.prefix, mask.prefixLen());
}

// Prefix 19 is 16 ones plus three more, and 11100000 is 224. Prefix 65 fills four groups and sets
// just the top bit of the fifth, giving 8000, which crosses from one 32-bit word into the next. 33
// and 129 are one past the width of their family.
INSTANTIATE_TEST_SUITE_P(
    Table, NetmaskFromPrefix,
    ::testing::Values(MaskCase{"v4zero", Addr::V4, 0, "0.0.0.0"}, MaskCase{"v4mid", Addr::V4, 24, "255.255.255.0"},
                      MaskCase{"v4odd", Addr::V4, 19, "255.255.224.0"},
                      MaskCase{"v4full", Addr::V4, 32, "255.255.255.255"}, MaskCase{"v4bad", Addr::V4, 33, nullptr},
                      MaskCase{"v6zero", Addr::V6, 0, "::"}, MaskCase{"v6word", Addr::V6, 32, "ffff:ffff::"},
                      MaskCase{"v6mid", Addr::V6, 65, "ffff:ffff:ffff:ffff:8000::"},
                      MaskCase{"v6full", Addr::V6, 128, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
                      MaskCase{"v6bad", Addr::V6, 129, nullptr}),
    [](const auto& info) { return info.param.name; });

TEST(NetmaskShape, NonContiguousMasksAreRefused)
{
    // In the last mask, ffff:fffe is 31 ones and a zero, and the next 32-bit word starts with ones
    // again. Each word is contiguous by itself, so only a check across words finds the gap.
    for (const char* text : {"255.0.255.0", "0.255.255.255", "ffff::ffff", "ffff:fffe:ffff::"}) {
        EXPECT_ANY_THROW(Addr::fromString(text).prefixLen()) << text;
    }
    try {
        // The loop above has already shown that this mask throws; here only the text matters.
        Addr::fromString("255.0.255.0").prefixLen();
    } catch (const std::exception& e) {
        EXPECT_STREQ("ipv4_exception: malformed netmask", e.what());
    }
    try {
        Addr().prefixLen();
    } catch (const std::exception& e) {
        EXPECT_STREQ("ip_exception: address unspecified", e.what());
    }
}

TEST(AddrOps, NetworkVersionChecksAndConversion)
{
    const Addr net = Addr::fromString("10.1.2.3").network(Addr::fromString("255.255.0.0"));
    EXPECT_EQ("10.1.0.0", net.toString());
    // The scope id comes from the address, since the mask has none. toString leaves it out, so it
    // needs its own check below.
    const Addr v6 = Addr::fromString("fe80::1:2%5").network(Addr::netmaskFromPrefixLen(Addr::V6, 64));
    EXPECT_EQ("fe80::", v6.toString());
    EXPECT_EQ(5u, v6.ipv6Value().m_scopeId);
    // Mixed families throw, and the conversions below do not map between IPv4 and IPv6 either.
    EXPECT_THROW(Addr::fromString("10.0.0.1").network(Addr::fromString("::")), ip_exception);
    EXPECT_THROW(Addr::fromString("10.0.0.1").toIPv6(), ip_exception);
    EXPECT_THROW(Addr::fromString("::1").toIPv4(), ip_exception);
    EXPECT_THROW(Addr().toAsioAddress(), ip_exception);
    EXPECT_EQ(Addr(), Addr());
    EXPECT_EQ("UNSPEC", Addr().toString());
    for (const char* text : {"192.0.2.7", "2001:db8::9"}) {
        const Addr a = Addr::fromString(text);
        EXPECT_EQ(a, Addr::fromAsioAddress(a.toAsioAddress())) << text;
    }
}

TEST(Ipv4Parse, NumberOrTitledError)
{
    EXPECT_EQ(0xc0a80101u, IPv4::parseAddress("192.168.1.1"));
    try {
        IPv4::parseAddress("300.1.1.1");
        FAIL();
    } catch (const IPv4::ipv4_exception& e) {
        EXPECT_STREQ("ipv4_exception: error parsing IPv4 address '300.1.1.1' : Invalid argument", e.what());
    }
    // Three-part shorthand is refused, so exactly four octets are needed.
    EXPECT_THROW(IPv4::parseAddress("1.2.3"), IPv4::ipv4_exception);
    EXPECT_THROW(IPv4::parseAddress("::1"), IPv4::ipv4_exception);
}

TEST(ParseNumber, DigitsOnlyAndNoWrap)
{
    EXPECT_EQ(7u, parseNumberThrow("007", "n"));
    EXPECT_EQ(4294967295u, parseNumberThrow("4294967295", "n"));
    // 4294967296 and 4294967306 are 2^32 and 2^32 + 10, which would wrap to 0 and 10 in 32 bits.
    // The twenty nines exceed 64 bits too, so a wider accumulator alone would not catch them. The
    // message carries the caller's title, not the bad text.
    for (const char* bad : {"", "12a", "-1", "4294967296", "4294967306", "99999999999999999999"}) {
        try {
            parseNumberThrow(bad, "prefix length");
            FAIL() << bad;
        } catch (const number_parse_exception& e) {
            EXPECT_STREQ("number_parse_exception: prefix length", e.what());
        }
    }
}

TEST(FormatAddressError, OptionalTitleAndReason)
{
    // A null title or reason disappears along with its separator. The version string "v4" prints
    // as IPv4, and an empty one as plain IP.
    EXPECT_EQ("error parsing IPv4 address 'a'", formatAddressError("a", nullptr, "v4", nullptr));
    EXPECT_EQ("error parsing t IP address 'a' : r", formatAddressError("a", "t", "", "r"));
}

} // namespace
} // namespace kvproxy::IP
