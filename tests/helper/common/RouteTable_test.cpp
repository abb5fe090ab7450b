/*
 * Checks how the default gateway is read from the text of the Linux routing table, and how host
 * names become IPv4 addresses. The parser gets its table as a string, so the rows run without
 * touching the machine's real routes. Each row is appended to a common header line, and a missing
 * gateway is expected as an empty optional.
 */
#include "common/RouteTable.h"

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

const char* kHeader = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

struct TableCase {
    const char* name;
    std::string rows;
    std::optional<std::string> gateway;
};

class RouteTableParse : public ::testing::TestWithParam<TableCase> {};

TEST_P(RouteTableParse, LastDefaultRouteWins)
{
    EXPECT_EQ(GetParam().gateway, parseDefaultGateway(kHeader + GetParam().rows));
}

// Addresses are hex words in little-endian order, so 0101A8C0 is read from its last byte: C0 A8 01
// 01, or 192.168.1.1. Flags 0003 mean up and via a gateway, while 0001 lacks the gateway bit, so
// such a row neither counts nor cancels an earlier match. The metric plays no part: the later row
// wins with 200 against 100.
INSTANTIATE_TEST_SUITE_P(
    Table, RouteTableParse,
    ::testing::Values(TableCase{"one", "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", "192.168.1.1"},
                      TableCase{"lastWins",
                                "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                                "eth1\t00000000\t0100000A\t0003\t0\t0\t200\t00000000\t0\t0\t0\n",
                                "10.0.0.1"},
                      TableCase{"notDefault", "eth0\t0000A8C0\t0101A8C0\t0003\t0\t0\t0\t0000FFFF\t0\t0\t0\n",
                                std::nullopt},
                      TableCase{"defaultWithoutGateway", "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n",
                                std::nullopt},
                      TableCase{"skipsNonGatewayAfterMatch",
                                "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                                "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n",
                                "192.168.1.1"},
                      TableCase{"garbage", "x\ty\n\n\t\t\neth0 00000000 zz 0003\n", std::nullopt},
                      TableCase{"empty", "", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(ResolveIpv4, NumericAndFailures)
{
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1"}), resolveIpv4("127.0.0.1"));
    EXPECT_TRUE(resolveIpv4("").empty());
    // Failure shows as an empty list, not an exception. The name has blanks and ends in a reserved
    // domain that never resolves.
    EXPECT_TRUE(resolveIpv4("no such name.invalid").empty());
}

} // namespace
} // namespace kvproxy
