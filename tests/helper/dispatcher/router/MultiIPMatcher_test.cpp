#include "dispatcher/router/MultiIPMatcher.h"

#include "helper/dispatcher/DispatcherTestSupport.h"

namespace dispatcher {
namespace {

using test::ipv4;

struct AddressCase {
    const char* name;
    std::vector<std::string> entries;
    // Address and expected answer, all asked of the same matcher in order.
    std::vector<std::pair<const char*, bool>> probes;
};

class MultiIP : public ::testing::TestWithParam<AddressCase> {
protected:
    // Once for the whole table, before any geoip entry is looked up.
    static void SetUpTestSuite() { test::installGeoipFixture(); }
};

TEST_P(MultiIP, Matches)
{
    std::string error;
    auto matcher = MultiIPMatcher::build(GetParam().entries, false, error);
    ASSERT_TRUE(matcher) << error;
    for (const auto& [address, expected] : GetParam().probes) {
        EXPECT_EQ(matcher->matchAddress(ipv4(address)), expected) << address;
        // A second test of the same address (now possibly cached) answers the same.
        EXPECT_EQ(matcher->matchAddress(ipv4(address)), expected) << address;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MultiIP,
    ::testing::Values(
        AddressCase{"Network", {"10.0.0.0/8"}, {{"10.255.1.1", true}, {"11.0.0.1", false}}},
        AddressCase{"Single", {"10.1.2.3"}, {{"10.1.2.3", true}, {"10.1.2.4", false}}},
        AddressCase{"DottedMask", {"10.0.0.0:255.255.0.0"}, {{"10.0.5.5", true}, {"10.1.0.1", false}}},
        // Both prefixes of the same network stand, whatever their order.
        AddressCase{"SameNetworkLongFirst", {"10.0.0.0/16", "10.0.0.0/8"}, {{"10.5.0.1", true}, {"10.0.9.9", true}}},
        AddressCase{"SameNetworkShortFirst", {"10.0.0.0/8", "10.0.0.0/16"}, {{"10.5.0.1", true}}},
        AddressCase{"NestedNetworks", {"10.1.0.0/24", "10.0.0.0/8"}, {{"10.1.5.5", true}}},
        AddressCase{"DefaultRouteNotStored", {"0.0.0.0/0"}, {{"1.1.1.1", false}}},
        AddressCase{"Slash32IsSingle", {"10.1.2.3/32"}, {{"10.1.2.3", true}, {"10.1.2.2", false}}},
        AddressCase{"Ipv6NeverMatches", {"::/0", "2001:db8::1"}, {{"1.2.3.4", false}}},
        AddressCase{"GeoipCode", {"geoip:CN"}, {{"1.2.3.4", true}, {"5.6.7.8", false}}},
        AddressCase{"GeoipCodeIsCaseSensitive", {"geoip:cn"}, {{"1.2.3.4", false}}},
        AddressCase{"ExcludedCode", {"geoip:!CN"}, {{"5.6.7.8", true}, {"1.2.3.4", false}, {"9.9.9.9", true}}},
        AddressCase{"IncludedAndExcluded",
                    {"geoip:CN", "geoip:!US"},
                    {{"1.2.3.4", true}, {"5.6.7.8", false}, {"8.8.8.8", true}}},
        AddressCase{"UnknownIsNull", {"geoip:null"}, {{"9.9.9.9", true}, {"1.2.3.4", false}}}),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return info.param.name; });

// A good entry comes first each time, so the test shows that one bad entry refuses the whole list
// and that the error quotes it.
TEST(MultiIPMatcherBuild, RefusesBadEntriesWithReason)
{
    for (const char* bad : {"10.0.0.300", "10.0.0.0/33", "1.2.3.0/abc", "2001:db8::/200"}) {
        std::string error;
        EXPECT_FALSE(MultiIPMatcher::build({"10.0.0.0/8", bad}, false, error)) << bad;
        EXPECT_NE(error.find(bad), std::string::npos) << error;
    }
}

TEST(MultiIPMatcherBuild, SkipBitsFollowTheSide)
{
    std::string error;
    auto destination = MultiIPMatcher::build({"11.0.0.0/8"}, false, error);
    auto source = MultiIPMatcher::build({"11.0.0.0/8"}, true, error);
    RoutingContext context;
    context.tuple.srcIp = ipv4("10.0.0.1");
    context.tuple.dstIp = ipv4("10.0.0.2");
    context.skipMask = SKIP_DIP;
    EXPECT_TRUE(destination->match(context));
    EXPECT_FALSE(source->match(context));
    context.skipMask = SKIP_SIP;
    EXPECT_TRUE(source->match(context));
}

TEST(MultiIPMatcherCache, StaysBounded)
{
    test::installGeoipFixture();
    std::string error;
    // 64 is the size of one cache generation.
    auto matcher = MultiIPMatcher::build({"geoip:!CN"}, false, error, 64);
    ASSERT_TRUE(matcher);
    // Asks about 10000 different addresses, far more than the cache may hold; the answers are
    // ignored here.
    for (uint32_t i = 0; i < 10000; ++i) {
        matcher->matchAddress(ipv4("20.0.0.0") + i);
    }
    // Two generations of 64 may exist at once, hence 128.
    EXPECT_LE(matcher->cachedAddresses(), 128u);
    // After so many replaced entries the matcher must still tell a CN address from others.
    EXPECT_TRUE(matcher->matchAddress(ipv4("20.0.0.5")));
    EXPECT_FALSE(matcher->matchAddress(ipv4("1.2.3.200")));
}

} // namespace
} // namespace dispatcher
