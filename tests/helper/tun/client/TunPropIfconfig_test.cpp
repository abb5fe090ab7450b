#include <gtest/gtest.h>

#include "tun/client/TunBuilderCapture.h"
#include "tun/client/TunProp.h"

namespace kvproxy {
namespace {

struct IfconfigCase {
    const char* name;
    const char* options;
    unsigned bits;
    std::vector<std::string> addresses; // routeToString of each recorded address
    const char* error;                  // nullptr: no error expected
};

class TunIfconfig : public ::testing::TestWithParam<IfconfigCase> {};

TEST_P(TunIfconfig, AppliesAddresses)
{
    const IfconfigCase& c = GetParam();
    TunBuilderCapture builder;
    TunProp::State state;
    const OptionList options = OptionList::fromPushedOptions(c.options);
    if (c.error != nullptr) {
        try {
            TunProp::tunIfconfig(builder, &state, options);
            FAIL() << "expected " << c.error;
        } catch (const std::exception& e) {
            EXPECT_STREQ(c.error, e.what());
        }
    } else {
        EXPECT_EQ(c.bits, TunProp::tunIfconfig(builder, &state, options));
    }
    std::vector<std::string> recorded;
    for (const auto& route : builder.m_tunnelAddresses) {
        recorded.push_back(TunBuilderCapture::routeToString(route));
    }
    EXPECT_EQ(c.addresses, recorded);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TunIfconfig,
    ::testing::Values(
        IfconfigCase{"net30Default", "ifconfig 10.10.10.2 10.10.10.1", 1, {"10.10.10.2/30 -> 10.10.10.1 [net30]"}},
        IfconfigCase{"subnetWithGateway",
                     "topology subnet,ifconfig 10.10.10.2 255.255.255.0,route-gateway 10.10.10.1",
                     1,
                     {"10.10.10.2/24 -> 10.10.10.1"}},
        IfconfigCase{"subnetNoGateway", "topology subnet,ifconfig 10.10.10.2/24", 1, {"10.10.10.2/24 -> UNSPEC"}},
        IfconfigCase{"subnetLoneAddress", "topology subnet,ifconfig 10.10.10.2", 1, {"10.10.10.2/32 -> UNSPEC"}},
        IfconfigCase{
            "lastTopologyWins", "topology p2p,topology subnet,ifconfig 10.0.0.2/8", 1, {"10.0.0.2/8 -> UNSPEC"}},
        IfconfigCase{
            "ipv6Only", "ifconfig-ipv6 2001:db8::2/64 2001:db8::1", 2, {"2001:db8::2/64 -> 2001:db8::1 [IPv6]"}},
        IfconfigCase{"both",
                     "ifconfig 10.0.0.5 10.0.0.6,ifconfig-ipv6 2001:db8::2/64",
                     3,
                     {"10.0.0.5/30 -> 10.0.0.6 [net30]", "2001:db8::2/64 [IPv6]"}},
        IfconfigCase{"none", "route 1.0.0.0/8", 0, {}},
        IfconfigCase{"net30Apart",
                     "ifconfig 10.0.0.5 10.0.0.9",
                     0,
                     {},
                     "tun_prop_error: ifconfig addresses are not in the same /30 subnet (topology net30)"},
        IfconfigCase{"badTopology",
                     "topology p2p,ifconfig 10.0.0.5 10.0.0.6",
                     0,
                     {},
                     "option_error: only topology 'subnet' and 'net30' supported"},
        IfconfigCase{"gatewayV6",
                     "topology subnet,ifconfig 10.0.0.2/24,route-gateway fe80::1",
                     0,
                     {},
                     "tun_prop_error: route-gateway is not IPv4 (IPv6 route-gateway is passed with ifconfig-ipv6 "
                     "directive)"},
        IfconfigCase{"gatewayV6IgnoredByNet30",
                     "ifconfig 10.0.0.5 10.0.0.6,route-gateway fe80::1",
                     1,
                     {"10.0.0.5/30 -> 10.0.0.6 [net30]"}},
        IfconfigCase{"subnetV6Address",
                     "topology subnet,ifconfig 2001:db8::2/64",
                     0,
                     {},
                     "tun_prop_error: ifconfig address is not IPv4 (topology subnet)"},
        IfconfigCase{"net30NeedsRemote",
                     "ifconfig 10.0.0.5",
                     0,
                     {},
                     "option_error: option 'ifconfig' must have at least 2 arguments"},
        IfconfigCase{
            "ipv6NotV6", "ifconfig-ipv6 10.0.0.2/24", 0, {}, "tun_prop_error: ifconfig-ipv6 address is not IPv6"},
        IfconfigCase{"ipv6GatewayNotV6",
                     "ifconfig-ipv6 2001:db8::2/64 10.0.0.1",
                     0,
                     {},
                     "tun_prop_error: ifconfig-ipv6 gateway is not IPv6"}),
    [](const auto& info) { return info.param.name; });

TEST(TunIfconfigState, RecordsAddressesAndGateways)
{
    TunBuilderCapture builder;
    TunProp::State state;
    TunProp::tunIfconfig(builder, &state,
                         OptionList::fromPushedOptions("ifconfig 10.0.0.5 10.0.0.6,ifconfig-ipv6 2001:db8::2/64 "
                                                       "2001:db8::1"));
    EXPECT_EQ("10.0.0.5", state.m_vpnIp4Addr.toString());
    EXPECT_EQ("10.0.0.6", state.m_vpnIp4Gw.toString());
    EXPECT_EQ("2001:db8::2", state.m_vpnIp6Addr.toString());
    EXPECT_EQ("2001:db8::1", state.m_vpnIp6Gw.toString());
    EXPECT_NO_THROW(
        TunProp::tunIfconfig(builder, nullptr, OptionList::fromPushedOptions("ifconfig 10.0.0.5 10.0.0.6")));
}

class RefusingBuilder : public TunBuilderCapture {
public:
    bool tun_builder_add_address(const std::string&, unsigned, const std::string&, bool, bool) override
    {
        return false;
    }
};

TEST(TunIfconfigState, RefusedAddressLeavesStateAlone)
{
    RefusingBuilder builder;
    TunProp::State state;
    try {
        TunProp::tunIfconfig(builder, &state, OptionList::fromPushedOptions("ifconfig 10.0.0.5 10.0.0.6"));
        FAIL();
    } catch (const TunProp::tun_prop_error& e) {
        EXPECT_STREQ("tun_prop_error: tun_builder_add_address IPv4 failed (topology net30)", e.what());
    }
    EXPECT_FALSE(state.m_vpnIp4Addr.defined());
}

} // namespace
} // namespace kvproxy
