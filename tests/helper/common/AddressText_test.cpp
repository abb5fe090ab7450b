/*
 * Pins down the address text helpers: formatting a 32-bit IPv4 value, accepting IPv4 or IPv6 text,
 * classifying private IPv4 ranges, building netmasks and comparing networks. Some helpers report
 * their working only through the log, so those tests hold a LogCapture and check message counts
 * and exact text along with the return value.
 */
#include "common/AddressText.h"

#include <climits>

#include <gtest/gtest.h>

#include "support/LogCapture.h"

namespace kvproxy {
namespace {

TEST(AddressText, Ipv4ToString)
{
    EXPECT_EQ("0.0.0.0", ipv4ToString(0));
    EXPECT_EQ("255.255.255.255", ipv4ToString(4294967295u));
    // The most significant byte is the first octet: c0.a8.01.14 reads 192.168.1.20.
    EXPECT_EQ("192.168.1.20", ipv4ToString(0xc0a80114u));
}

TEST(AddressText, CheckIpAddressLogsEachFailedAttempt)
{
    kvtest::LogCapture log(FarloLog::Debug);
    EXPECT_TRUE(checkIpAddress("10.0.0.1"));
    EXPECT_TRUE(log.messages().empty());
    // IPv4 parsing is tried first, so a valid IPv6 address still leaves one failure message
    // behind.
    EXPECT_TRUE(checkIpAddress("fe80::1"));
    EXPECT_EQ(1u, log.messages().size());
    EXPECT_TRUE(log.contains("check ipv4 failed:ipv4_exception: error parsing IPv4 address 'fe80::1' : Invalid "
                             "argument, ip:fe80::1"));
    // Without this reset the fe80::1 message would still be counted and the next size check would
    // see 3 instead of 2.
    log.clear();
    EXPECT_FALSE(checkIpAddress("en0"));
    EXPECT_EQ(2u, log.messages().size());
    EXPECT_TRUE(log.contains("check ipv6 failed:ipv6_exception: error parsing IPv6 address 'en0' : Invalid "
                             "argument, ip:en0"));
}

struct PrivateCase {
    const char* text;
    bool isPrivate;
};

class PrivateIpv4 : public ::testing::TestWithParam<PrivateCase> {};

TEST_P(PrivateIpv4, Classifies)
{
    // All rows share this body, so the streamed text shows which address failed.
    EXPECT_EQ(GetParam().isPrivate, isPrivateIPv4Address(GetParam().text)) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Table, PrivateIpv4,
                         ::testing::Values(PrivateCase{"172.15.0.1", false}, PrivateCase{"172.32.0.1", false},
                                           PrivateCase{"172.16.0.1", true}, PrivateCase{"172.31.255.255", true},
                                           PrivateCase{"10.1.2.3", true}, PrivateCase{"192.168.1.1", true},
                                           PrivateCase{"192.169.1.1", false}, PrivateCase{"8.8.4.4", false},
                                           PrivateCase{"::ffff:10.0.0.1", false}, PrivateCase{"fd00::1", false},
                                           PrivateCase{"10.0.0", false}, PrivateCase{"", false}));

TEST(AddressText, NetmaskAndSameNetwork)
{
    EXPECT_EQ(0u, prefixLenToNetmask(0));
    EXPECT_EQ(0xffffff00u, prefixLenToNetmask(24));
    EXPECT_EQ(0xffffffffu, prefixLenToNetmask(32));
    EXPECT_EQ(0x80000000u, prefixLenToNetmask(1));
    // Out of range: a negative length masks nothing, one above 32 the whole address (no shift by
    // a negative count).
    EXPECT_EQ(0u, prefixLenToNetmask(-1));
    EXPECT_EQ(0xffffffffu, prefixLenToNetmask(33));
    EXPECT_EQ(0xffffffffu, prefixLenToNetmask(64));
    EXPECT_EQ(0xffffffffu, prefixLenToNetmask(INT_MAX));
    kvtest::LogCapture log;
    // Both addresses are masked before comparison, so .1 and .20 each reduce to 192.168.1.0.
    EXPECT_TRUE(isSameNetwork("192.168.1.1", "192.168.1.20", "255.255.255.0"));
    EXPECT_TRUE(log.contains("mainNetwork:192.168.1.0, checkNetwork:192.168.1.0"));
    EXPECT_FALSE(isSameNetwork("10.0.0.1", "192.168.1.20", "255.255.255.0"));
    // An empty check address (no default gateway found yet) is never in a network.
    EXPECT_FALSE(isSameNetwork("", "0.0.0.0", "0.0.0.0"));
}

} // namespace
} // namespace kvproxy
