/*
 * Checks how an address with a netmask is parsed from one text or from two, for IPv4 and IPv6.
 * Each row either names the address and mask expected in normal form, or the full error text. One
 * parameterised test picks the parsing call and the kind of check from which of the row's fields
 * are null.
 */
#include "common/ip/AddrMaskPair.h"

#include <gtest/gtest.h>

namespace kvproxy::IP {
namespace {

struct PairCase {
    const char* name;
    const char* address;
    const char* netmask; // nullptr: parse the address text alone with fromString
    // Does double duty: the expected address on success, or the complete error message when the
    // mask below is null.
    const char* expectAddr;
    const char* expectMask; // nullptr: expect an error ending in expectAddr
};

class PairParse : public ::testing::TestWithParam<PairCase> {};

TEST_P(PairParse, ParsesOrExplains)
{
    const PairCase& c = GetParam();
    // The choice depends on null, not on emptiness: a row with "" as its netmask still takes the
    // two-text call. Wrapping it lets the error and success paths share one call.
    auto parse = [&] {
        return c.netmask ? AddrMaskPair::fromStrings(c.address, c.netmask, "route")
                         : AddrMaskPair::fromString(c.address, "route");
    };
    if (c.expectMask == nullptr) {
        try {
            parse();
            // Reached only if parsing did not throw; without it, a bad input that was accepted
            // would pass unnoticed.
            FAIL() << "expected an error";
        } catch (const AddrMaskPair::addr_pair_mask_parse_error& e) {
            // Compares the whole message, so the context name, the input as rendered and the inner
            // cause are all fixed.
            EXPECT_STREQ(c.expectAddr, e.what());
        }
        return;
    }
    // Outside any try block, so an unexpected parse error fails the row.
    const AddrMaskPair pair = parse();
    EXPECT_EQ(c.expectAddr, pair.m_addr.toString());
    EXPECT_EQ(c.expectMask, pair.m_netmask.toString());
}

INSTANTIATE_TEST_SUITE_P(
    Table, PairParse,
    ::testing::Values(
        PairCase{"prefix", "10.0.0.0/8", nullptr, "10.0.0.0", "255.0.0.0"},
        PairCase{"maskInText", "10.0.0.0/255.0.0.0", nullptr, "10.0.0.0", "255.0.0.0"},
        PairCase{"twoTexts", "10.0.0.0", "255.0.0.0", "10.0.0.0", "255.0.0.0"},
        PairCase{"emptyMaskSplits", "10.0.0.0/16", "", "10.0.0.0", "255.255.0.0"},
        PairCase{"hostRoute", "10.0.0.1", nullptr, "10.0.0.1", "255.255.255.255"},
        PairCase{"emptySecondTerm", "10.0.0.0/", nullptr, "10.0.0.0", "255.255.255.255"},
        PairCase{"v6prefix", "2001:db8::/32", nullptr, "2001:db8::", "ffff:ffff::"},
        PairCase{"v6host", "2001:db8::1", nullptr, "2001:db8::1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        PairCase{"nonContiguous", "10.0.0.0", "255.0.255.0",
                 "addr_pair_mask_parse_error: AddrMaskPair parse error 'route': 10.0.0.0/255.0.255.0 : "
                 "ipv4_exception: malformed netmask",
                 nullptr},
        PairCase{"threeTerms", "10.0.0.0/8/1", nullptr,
                 "addr_pair_mask_parse_error: AddrMaskPair parse error 'route': 10.0.0.0/8/1 : addr_pair_string_error",
                 nullptr},
        PairCase{"badMask", "10.0.0.0/x", nullptr,
                 "addr_pair_mask_parse_error: AddrMaskPair parse error 'route': 10.0.0.0/x : ip_exception: error "
                 "parsing IP address 'x' : Invalid argument",
                 nullptr},
        PairCase{"versionMix", "10.0.0.0/::", nullptr,
                 "addr_pair_mask_parse_error: AddrMaskPair parse error 'route': 10.0.0.0/:: : ip_exception: version "
                 "inconsistency",
                 nullptr},
        PairCase{"prefixTooLong", "10.0.0.0/33", nullptr,
                 "addr_pair_mask_parse_error: AddrMaskPair parse error 'route': 10.0.0.0/33 : ipv4_exception: bad "
                 "prefix len",
                 nullptr},
        PairCase{"prefixOverflows", "10.0.0.0/4294967328", nullptr,
                 "addr_pair_mask_parse_error: AddrMaskPair parse error 'route': 10.0.0.0/4294967328 : "
                 "number_parse_exception: prefix length",
                 nullptr},
        PairCase{"renderedWithEmptyMask", "1.2.3.4.5", "",
                 "addr_pair_mask_parse_error: AddrMaskPair parse error 'route': 1.2.3.4.5/ : ip_exception: error "
                 "parsing route IP address '1.2.3.4.5' : Invalid argument",
                 nullptr}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace kvproxy::IP
