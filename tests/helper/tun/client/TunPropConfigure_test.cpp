// The whole option translation, driven with the engine's own pushed-option text.
#include <gtest/gtest.h>

#include "common/options/OptionList.h"
#include "tun/client/TunBuilderCapture.h"
#include "tun/client/TunProp.h"

namespace kvproxy {
namespace {

// The tun input's start options with the default addresses and a test resolver.
const char* const kStandardOptions =
    "dhcp-option DNS 10.10.10.53,route-gateway 10.10.10.1,topology subnet,ifconfig 10.10.10.2 255.255.255.0,"
    "peer-id 12014848,route 6.6.6.6/32,route 1.0.0.0/8,route 2.0.0.0/7,route 4.0.0.0/6,route 8.0.0.0/5,"
    "route 16.0.0.0/4,route 32.0.0.0/3,route 64.0.0.0/2,route 128.0.0.0/1";

// Leaves m_layer at its default, which the dump below shows to be OSI_LAYER_3; the failure cases
// set it themselves.
TunProp::Config engineConfig()
{
    TunProp::Config config;
    config.m_sessionName = "just for the test";
    config.m_mtu = 1500;
    return config;
}

// Compares the whole dump, so a change in the order of sections, in the spacing or in a default
// shows up here.
TEST(TunPropConfigure, StandardOptionsDump)
{
    TunBuilderCapture capture;
    TunProp::State state;
    TunProp::configure(capture, &state, IP::Addr::fromString("192.168.5.1"), engineConfig(),
                       OptionList::fromPushedOptions(kStandardOptions), false);
    EXPECT_EQ("Session Name: just for the test\n"
              "Layer: OSI_LAYER_3\n"
              "MTU: 1500\n"
              "Remote Address: 192.168.5.1\n"
              "Tunnel Addresses:\n"
              "  10.10.10.2/24 -> 10.10.10.1\n"
              "Reroute Gateway: IPv4=0 IPv6=0 flags=256\n"
              "Block IPv6: no\n"
              "Add Routes:\n"
              "  6.6.6.6/32\n  1.0.0.0/8\n  2.0.0.0/7\n  4.0.0.0/6\n  8.0.0.0/5\n  16.0.0.0/4\n  32.0.0.0/3\n"
              "  64.0.0.0/2\n  128.0.0.0/1\n"
              "Exclude Routes:\n"
              "DNS Servers:\n"
              "  10.10.10.53\n"
              "Search Domains:\n",
              capture.toString());
    // These are positions in m_tunnelAddresses, with -1 for a family that got no address.
    EXPECT_EQ(0, capture.m_tunnelAddressIndexIpv4);
    EXPECT_EQ(-1, capture.m_tunnelAddressIndexIpv6);
    // The state receives the tunnel's own address and gateway, apart from what the builder was
    // told.
    EXPECT_EQ("10.10.10.2", state.m_vpnIp4Addr.toString());
    EXPECT_EQ("10.10.10.1", state.m_vpnIp4Gw.toString());
}

struct FailureCase {
    const char* name;
    const char* options;
    Layer layer;
    const char* error; // empty: no error
};

class TunPropConfigureFailures : public ::testing::TestWithParam<FailureCase> {};

// The state pointer is null throughout, so configure must work without a place to report the
// addresses.
TEST_P(TunPropConfigureFailures, NeedsAnAddressUnlessBridged)
{
    TunBuilderCapture capture;
    TunProp::Config config = engineConfig();
    config.m_layer = GetParam().layer;
    const OptionList options = OptionList::fromPushedOptions(GetParam().options);
    // A case without an error returns early, since the block below treats a normal return as a
    // failure.
    if (*GetParam().error == '\0') {
        EXPECT_NO_THROW(TunProp::configure(capture, nullptr, IP::Addr(), config, options, true));
        EXPECT_EQ("", capture.m_remoteAddress.m_address) << "no server address, no remote address";
        return;
    }
    try {
        TunProp::configure(capture, nullptr, IP::Addr(), config, options, true);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& error) {
        EXPECT_STREQ(GetParam().error, error.what());
    }
}

// noAddress and bridged push the same options and differ only in layer, so the layer alone decides
// whether a missing ifconfig is an error. badTopology does carry an address, so its error can come
// only from the topology.
INSTANTIATE_TEST_SUITE_P(
    Table, TunPropConfigureFailures,
    ::testing::Values(FailureCase{"noAddress", "route 1.0.0.0/8", Layer(Layer::OSI_LAYER_3),
                                  "tun_prop_error: one of ifconfig or ifconfig-ipv6 must be specified"},
                      FailureCase{"bridged", "route 1.0.0.0/8", Layer(Layer::OSI_LAYER_2), ""},
                      FailureCase{"badTopology", "topology p2p,ifconfig 10.0.0.2 255.255.255.0",
                                  Layer(Layer::OSI_LAYER_3),
                                  "option_error: only topology 'subnet' and 'net30' supported"}),
    [](const auto& info) { return info.param.name; });

// With both families pushed, the IPv4 address is stored first and the IPv6 one second, hence
// indexes 0 and 1. The word ipv6 adds to the IPv4 reroute instead of replacing it.
TEST(TunPropConfigure, RedirectGatewayAndTwoAddresses)
{
    TunBuilderCapture capture;
    TunProp::configure(capture, nullptr, IP::Addr::fromString("2001:db8::5"), engineConfig(),
                       OptionList::fromPushedOptions("topology subnet,ifconfig 10.0.0.2 255.255.255.0,"
                                                     "route-gateway 10.0.0.1,ifconfig-ipv6 fd00::2/64 fd00::1,"
                                                     "redirect-gateway def1 ipv6"),
                       true);
    EXPECT_EQ(0, capture.m_tunnelAddressIndexIpv4);
    EXPECT_EQ(1, capture.m_tunnelAddressIndexIpv6);
    EXPECT_TRUE(capture.m_rerouteGw.m_ipv4);
    EXPECT_TRUE(capture.m_rerouteGw.m_ipv6);
    // The family flag is taken from the server address itself, here 2001:db8::5.
    EXPECT_TRUE(capture.m_remoteAddress.m_ipv6);
}

} // namespace
} // namespace kvproxy
