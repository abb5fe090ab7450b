/*
 * Checks the two port parsers: parsePortList, which turns a comma-separated text into ranges, and
 * parsePortRange, which packs one range into a single number. The table compares both the verdict
 * and the ranges left in the list, since a failed parse may still leave some.
 */
#include "dispatcher/router/PortListParser.h"

#include <gtest/gtest.h>

namespace dispatcher {
namespace {

struct PortCase {
    const char* name;
    const char* text;
    bool ok;
    // Low bound, high bound and negation of each expected range, in list order.
    std::vector<std::tuple<uint32_t, uint32_t, bool>> ranges;
};

class PortList : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortList, Parses)
{
    PortRangeList list;
    // Not fatal, so the ranges are compared after a refusal too.
    EXPECT_EQ(parsePortList(list, GetParam().text), GetParam().ok);
    std::vector<std::tuple<uint32_t, uint32_t, bool>> got;
    for (const PortRange& r : list) {
        got.emplace_back(r.low, r.high, r.negate);
    }
    EXPECT_EQ(got, GetParam().ranges);
}

// Parsing stops at the first bad item: "80,abc,90" keeps 80 and never reaches 90. An open range
// such as "5-" means port 5 alone.
INSTANTIATE_TEST_SUITE_P(
    Table, PortList,
    ::testing::Values(
        PortCase{"Single", "53", true, {{53, 53, false}}}, PortCase{"Negated", "!53", true, {{53, 53, true}}},
        PortCase{"RangeAndSingle", "1000-2000, 3000", true, {{1000, 2000, false}, {3000, 3000, false}}},
        PortCase{"BadItemKeepsEarlier", "80,abc,90", false, {{80, 80, false}}}, PortCase{"Zero", "0", false, {}},
        PortCase{"AboveMax", "65536", false, {}}, PortCase{"ZeroRange", "0-0", false, {}},
        PortCase{"OpenRange", "5-", true, {{5, 5, false}}}, PortCase{"NegatedRange", "!1000-2000", false, {}},
        PortCase{"MaxPort", "65535", true, {{65535, 65535, false}}},
        // Bounds above 65535 are refused, never cut to 16 bits (65617 would be 81).
        PortCase{"RangeHighAboveMax", "80-65617", false, {}}, PortCase{"RangeLowAboveMax", "65617-65620", false, {}},
        PortCase{"HugeNumber", "99999999999999999999", false, {}}, PortCase{"Empty", "", true, {}},
        PortCase{"LowAboveHighKept", "2000-1000", true, {{2000, 1000, false}}}),
    [](const ::testing::TestParamInfo<PortCase>& info) { return info.param.name; });

// The low bound fills the lower 16 bits and the high bound the upper 16, so 1000-2000 gives 2000 *
// 65536 + 1000 = 131073000. A single port is both bounds, and 0 stands for text that is not a
// range.
TEST(PortRange, PacksLowAndHigh)
{
    EXPECT_EQ(parsePortRange("1000-2000"), 1000u | (2000u << 16));
    EXPECT_EQ(parsePortRange("7"), 7u | (7u << 16));
    EXPECT_EQ(parsePortRange("a-2"), 0u);
    EXPECT_EQ(parsePortRange("1-2-3"), 0u);
}

} // namespace
} // namespace dispatcher
