#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "tun/client/TunBuilderCapture.h"
#include "tun/client/TunProp.h"

namespace kvproxy {
namespace {

std::vector<std::string> texts(const std::vector<TunBuilderCapture::Route>& routes)
{
    std::vector<std::string> out;
    for (const auto& route : routes) {
        out.push_back(TunBuilderCapture::routeToString(route));
    }
    return out;
}

struct RoutesCase {
    const char* name;
    const char* options;
    unsigned ifconfigBits;
    std::vector<std::string> added;
    std::vector<std::string> excluded;
    const char* logged; // nullptr: nothing logged
};

class TunRoutes : public ::testing::TestWithParam<RoutesCase> {};

TEST_P(TunRoutes, AddsExcludesOrLogs)
{
    const RoutesCase& c = GetParam();
    kvtest::LogCapture log;
    TunBuilderCapture builder;
    TunProp::addRoutes(builder, OptionList::fromPushedOptions(c.options), c.ifconfigBits, false);
    EXPECT_EQ(c.added, texts(builder.m_addRoutes));
    EXPECT_EQ(c.excluded, texts(builder.m_excludeRoutes));
    if (c.logged == nullptr) {
        EXPECT_TRUE(log.messages().empty()) << log.text();
    } else {
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TunRoutes,
    ::testing::Values(
        RoutesCase{"halfDefault", "route 0.0.0.0/1", 1, {"0.0.0.0/1"}, {}, nullptr},
        RoutesCase{"maskWords", "route 1.0.0.0 255.0.0.0 vpn_gateway 5", 1, {"1.0.0.0/8 [METRIC=5]"}, {}, nullptr},
        RoutesCase{"netGateway", "route 192.168.0.0 255.255.0.0 net_gateway", 1, {}, {"192.168.0.0/16"}, nullptr},
        RoutesCase{"metricNone", "route 10.0.0.0 255.0.0.0 vpn_gateway -1", 1, {"10.0.0.0/8"}, {}, nullptr},
        RoutesCase{"notCanonical",
                   "route 10.0.0.1 255.0.0.0,route 2.0.0.0/8",
                   1,
                   {"2.0.0.0/8"},
                   {},
                   "exception parsing IPv4 route: [route] [10.0.0.1] [255.0.0.0]:tun_prop_error: route is not "
                   "canonical"},
        RoutesCase{"otherGateway",
                   "route 10.0.0.0 255.0.0.0 other_gw",
                   1,
                   {},
                   {},
                   "route destinations other than vpn_gateway or net_gateway are not supported"},
        RoutesCase{"metricRange",
                   "route 10.0.0.0 255.0.0.0 vpn_gateway 1000001",
                   1,
                   {},
                   {},
                   "option 'route'[4] must be in the range [0,1000000]"},
        RoutesCase{"v6InV4", "route 2001:db8::/32", 1, {}, {}, "route is not IPv4"},
        RoutesCase{
            "noIpv4Address", "route 1.0.0.0/8,route-ipv6 2001:db8::/32", 2, {"2001:db8::/32 [IPv6]"}, {}, nullptr},
        RoutesCase{"ipv6Metric",
                   "route-ipv6 2001:db8::/32 vpn_gateway 5,route-ipv6 2001:db9::/32 net_gateway",
                   2,
                   {"2001:db8::/32 [METRIC=5] [IPv6]"},
                   {"2001:db9::/32 [IPv6]"},
                   nullptr},
        RoutesCase{"v4InV6", "route-ipv6 10.0.0.0/8", 2, {}, {}, "exception parsing IPv6 route: "},
        RoutesCase{"neither", "route 1.0.0.0/8,route-ipv6 2001:db8::/32", 0, {}, {}, nullptr}),
    [](const auto& info) { return info.param.name; });

TEST(TunRoutesQuiet, QuietLogsNothing)
{
    kvtest::LogCapture log;
    TunBuilderCapture builder;
    TunProp::addRoutes(builder, OptionList::fromPushedOptions("route 10.0.0.1 255.0.0.0,route-metric x"), 1, true);
    TunProp::addRouteMetricDefault(builder, OptionList::fromPushedOptions("route-metric x"), true);
    EXPECT_TRUE(log.messages().empty()) << log.text();
}

struct MetricCase {
    const char* name;
    const char* options;
    int metric; // recorded default metric, -1 when not set
    const char* logged;
};

class RouteMetricDefault : public ::testing::TestWithParam<MetricCase> {};

TEST_P(RouteMetricDefault, SetsOrLogs)
{
    const MetricCase& c = GetParam();
    kvtest::LogCapture log;
    TunBuilderCapture builder;
    TunProp::addRouteMetricDefault(builder, OptionList::fromPushedOptions(c.options), false);
    EXPECT_EQ(c.metric, builder.m_routeMetricDefault);
    if (c.logged == nullptr) {
        EXPECT_TRUE(log.messages().empty()) << log.text();
    } else {
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RouteMetricDefault,
    ::testing::Values(MetricCase{"absent", "route 1.0.0.0/8", -1, nullptr},
                      MetricCase{"valid", "route-metric 7", 7, nullptr},
                      MetricCase{"last", "route-metric 7,route-metric 1000000", 1000000, nullptr},
                      MetricCase{"tooBig", "route-metric 1000001", -1,
                                 "exception processing route-metric: tun_prop_error: route-metric is out of range"},
                      MetricCase{"negative", "route-metric -1", -1, "route-metric is out of range"},
                      MetricCase{"notNumber", "route-metric x", -1, "must be a number"}),
    [](const auto& info) { return info.param.name; });

TEST(RemoteBypass, ExcludesOtherServerAddressesOnce)
{
    kvtest::LogCapture log;
    TunBuilderCapture builder;
    TunProp::ServerList servers(3);
    servers[0].m_resolvedAddresses = IP::AddrList();
    servers[0].m_resolvedAddresses->push_back(IP::Addr::fromString("192.0.2.1"));
    servers[0].m_resolvedAddresses->push_back(IP::Addr::fromString("192.0.2.2"));
    servers[2].m_resolvedAddresses = IP::AddrList();
    servers[2].m_resolvedAddresses->push_back(IP::Addr::fromString("192.0.2.2"));
    servers[2].m_resolvedAddresses->push_back(IP::Addr::fromString("2001:db8::7"));
    TunProp::addRemoteBypassRoute(builder, servers, IP::Addr::fromString("192.0.2.1"), false);
    EXPECT_EQ((std::vector<std::string>{"192.0.2.2/32", "2001:db8::7/128 [IPv6]"}), texts(builder.m_excludeRoutes));
    EXPECT_TRUE(builder.m_addRoutes.empty());
    EXPECT_TRUE(log.messages().empty()) << log.text();
}

class RefusingRoutes : public TunBuilderCapture {
public:
    bool tun_builder_exclude_route(const std::string&, unsigned, int, bool) override { return false; }
};

TEST(RemoteBypass, RefusalIsLoggedPerAddress)
{
    kvtest::LogCapture log;
    RefusingRoutes builder;
    TunProp::ServerList servers(1);
    servers[0].m_resolvedAddresses = IP::AddrList();
    servers[0].m_resolvedAddresses->push_back(IP::Addr::fromString("192.0.2.2"));
    servers[0].m_resolvedAddresses->push_back(IP::Addr::fromString("192.0.2.3"));
    TunProp::addRemoteBypassRoute(builder, servers, IP::Addr(), false);
    EXPECT_TRUE(log.contains("exception adding remote bypass route: 192.0.2.2:tun_prop_route_error: "
                             "tun_builder_exclude_route failed"))
        << log.text();
    EXPECT_TRUE(log.contains("192.0.2.3:"));
}

} // namespace
} // namespace kvproxy
