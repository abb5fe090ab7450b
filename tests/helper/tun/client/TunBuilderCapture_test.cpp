/*
 * Checks the recording tun builder: the calls made through the TunBuilderBase interface must land
 * in the capture's fields, and its static formatters must turn such records into exact text. The
 * formatters are tested first on hand-made values, then used to read back what the setters stored.
 * The conversions of Layer between numbers, enumerators and names are covered at the end.
 */
#include "tun/client/TunBuilderCapture.h"

#include <sstream>

#include <gtest/gtest.h>

#include "common/Exception.h"

namespace kvproxy {
namespace {

struct RouteTextCase {
    const char* name;
    TunBuilderCapture::Route route;
    const char* text;
};

class RouteText : public ::testing::TestWithParam<RouteTextCase> {};

TEST_P(RouteText, Formats)
{
    EXPECT_EQ(GetParam().text, TunBuilderCapture::routeToString(GetParam().route));
}

// A metric of -1 means none and prints nothing, while 0 is a real metric and prints [METRIC=0]. An
// empty gateway leaves out the arrow.
INSTANTIATE_TEST_SUITE_P(
    Table, RouteText,
    ::testing::Values(
        RouteTextCase{
            "net30", {"10.10.10.2", 30, -1, "10.10.10.1", false, true}, "10.10.10.2/30 -> 10.10.10.1 [net30]"},
        RouteTextCase{"plain", {"1.0.0.0", 8, -1, "", false, false}, "1.0.0.0/8"},
        RouteTextCase{"metricZero", {"1.0.0.0", 8, 0, "", false, false}, "1.0.0.0/8 [METRIC=0]"},
        RouteTextCase{"v6Metric", {"2001:db8::", 32, 5, "", true, false}, "2001:db8::/32 [METRIC=5] [IPv6]"}),
    [](const auto& info) { return info.param.name; });

TEST(CaptureText, RerouteAndProxy)
{
    EXPECT_EQ("IPv4=1 IPv6=0 flags=259", TunBuilderCapture::rerouteGatewayToString({true, false, 259}));
    EXPECT_EQ("IPv4=0 IPv6=0 flags=256", TunBuilderCapture::rerouteGatewayToString({false, false, 256}));
    EXPECT_EQ("proxy.example 8080", TunBuilderCapture::proxyHostPortToString({"proxy.example", 8080}));
}

TEST(CaptureText, TitledLists)
{
    std::ostringstream out;
    // An empty list still prints its title, which is why "DNS Servers:" appears twice in the
    // expected text.
    TunBuilderCapture::renderDnsServerList(out, "DNS Servers", {});
    TunBuilderCapture::renderDnsServerList(out, "DNS Servers", {{"1.1.1.1", false}, {"2001:db8::1", true}});
    TunBuilderCapture::renderRouteList(out, "Add Routes", {{"1.0.0.0", 8, -1, "", false, false}});
    TunBuilderCapture::renderSearchDomainList(out, "Search Domains", {"a.example"});
    EXPECT_EQ("DNS Servers:\nDNS Servers:\n  1.1.1.1\n  2001:db8::1 [IPv6]\nAdd Routes:\n  1.0.0.0/8\n"
              "Search Domains:\n  a.example\n",
              out.str());
}

TEST(CaptureRecords, SettersRecord)
{
    TunBuilderCapture capture;
    // Calling through the base reference proves that the setters override the interface's virtual
    // methods, which is how a configuring caller reaches them.
    TunBuilderBase& builder = capture;
    EXPECT_TRUE(builder.tun_builder_add_address("10.0.0.2", 24, "10.0.0.1", false, false));
    EXPECT_TRUE(builder.tun_builder_add_route("1.0.0.0", 8, 5, false));
    EXPECT_TRUE(builder.tun_builder_exclude_route("2.0.0.0", 8, -1, false));
    EXPECT_TRUE(builder.tun_builder_reroute_gw(true, false, 259));
    EXPECT_TRUE(builder.tun_builder_set_layer(3));
    EXPECT_TRUE(builder.tun_builder_set_proxy_http("h", 80));
    EXPECT_TRUE(builder.tun_builder_set_mtu(1400));
    // at() throws if the setter stored nothing, so a lost record fails the test instead of reading
    // past the end.
    EXPECT_EQ("10.0.0.2/24 -> 10.0.0.1", TunBuilderCapture::routeToString(capture.m_tunnelAddresses.at(0)));
    EXPECT_EQ("1.0.0.0/8 [METRIC=5]", TunBuilderCapture::routeToString(capture.m_addRoutes.at(0)));
    EXPECT_EQ("2.0.0.0/8", TunBuilderCapture::routeToString(capture.m_excludeRoutes.at(0)));
    EXPECT_EQ(259u, capture.m_rerouteGw.m_flags);
    EXPECT_STREQ("OSI_LAYER_3", capture.m_layer.str());
    EXPECT_EQ("h 80", TunBuilderCapture::proxyHostPortToString(capture.m_httpProxy));
    EXPECT_EQ(1400, capture.m_mtu);
}

// 0 is accepted as the undefined layer, while 1, 4 and -1 throw.
TEST(LayerConversions, NumbersAndNames)
{
    EXPECT_EQ(3, Layer::fromValue(3).value());
    EXPECT_STREQ("OSI_LAYER_3", Layer::fromValue(3).str());
    EXPECT_STREQ("OSI_LAYER_2", Layer::fromValue(2).str());
    EXPECT_STREQ("UNDEF_LAYER", Layer::fromValue(0).str());
    EXPECT_EQ(2, Layer(Layer::OSI_LAYER_2).value());
    for (int bad : {1, 4, -1}) {
        try {
            Layer::fromValue(bad);
            FAIL() << bad;
        } catch (const Exception& e) {
            EXPECT_STREQ("Layer: unrecognized layer value", e.what());
        }
    }
    try {
        // An enumerator's underlying value is not its layer number: 3 cast to Type matches no
        // known layer, although fromValue(3) is valid. The message therefore says "type" here and
        // "value" above.
        Layer(static_cast<Layer::Type>(3)).str();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ("Layer: unrecognized layer type", e.what());
    }
}

} // namespace
} // namespace kvproxy
