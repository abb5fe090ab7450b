// The set-up's step lists as they show in the set-up log (netlink changes in ip(8) notation),
// built from captured settings against a store that reports the machine's default gateway (eth0
// through 192.0.2.1).
#include <sstream>

#include <gtest/gtest.h>

#include "common/options/OptionList.h"
#include "support/MemoryConfigStore.h"
#include "tun/client/TunProp.h"
#include "tun/mac/TunMacSetup.h"

namespace kvproxy::TunMac {
namespace {

// Only describes the steps and runs none of them, so these tests need no privileges and change no
// interface.
std::vector<std::string> lines(const ActionList& list)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < list.size(); ++i) {
        out.push_back(list[i]->describe());
    }
    return out;
}

class SetupRoutes : public ::testing::Test {
protected:
    void SetUp() override { m_store->setPrimary("eth0", "eth0", "192.0.2.1"); }

    // Turns pushed option text into the settings that tunConfig() reads. A null server gives an
    // empty address; the default is an IPv4 server, which matters for the bypass route under
    // redirect-gateway.
    TunBuilderCapture capture(const std::string& options, const char* server = "192.168.5.1")
    {
        TunBuilderCapture settings;
        TunProp::Config config;
        config.m_mtu = 1500;
        TunProp::configure(settings, nullptr, server ? IP::Addr::fromString(server) : IP::Addr(), config,
                           OptionList::fromPushedOptions(options), true);
        return settings;
    }

    // Fills both lists in one call: m_add with the steps that bring the tunnel up, m_remove with
    // those that take it down.
    void build(const TunBuilderCapture& settings)
    {
        TunMac::Setup(m_store).tunConfig("utun0", settings, m_add, m_remove, m_log);
    }

    std::shared_ptr<kvtest::MemoryConfigStore> m_store = std::make_shared<kvtest::MemoryConfigStore>();
    ActionList m_add;
    ActionList m_remove;
    std::ostringstream m_log;
};

TEST_F(SetupRoutes, StandardOptions)
{
    build(capture("dhcp-option DNS 10.10.10.53,route-gateway 10.10.10.1,topology subnet,"
                  "ifconfig 10.10.10.2 255.255.255.0,route 6.6.6.6/32,route 128.0.0.0/1"));
    EXPECT_EQ((std::vector<std::string>{
                  "netlink: link set dev utun0 down",
                  "netlink: -4 addr add 10.10.10.2/24 dev utun0 noprefixroute",
                  "netlink: link set dev utun0 mtu 1500 up",
                  "netlink: -4 route add 10.10.10.0/24 dev utun0",
                  "netlink: -4 route add 6.6.6.6/32 via 10.10.10.1 dev utun0",
                  "netlink: -4 route add 128.0.0.0/1 via 10.10.10.1 dev utun0",
                  "MacDNSAction: FLAGS=F RD=1 SO=5000 DNS=10.10.10.53 DOM= ADS=",
              }),
              lines(m_add));
    // Routes are deleted in the order they were added, while the link is still up. The address
    // gets no delete step of its own.
    EXPECT_EQ((std::vector<std::string>{
                  "netlink: -4 route del 10.10.10.0/24 dev utun0",
                  "netlink: -4 route del 6.6.6.6/32 via 10.10.10.1 dev utun0",
                  "netlink: -4 route del 128.0.0.0/1 via 10.10.10.1 dev utun0",
                  "netlink: link set dev utun0 down",
                  "MacDNSAction: FLAGS=F",
              }),
              lines(m_remove));
    EXPECT_EQ("", m_log.str());
}

TEST_F(SetupRoutes, RouteWithoutIpv4AddressIsReportedAndSkipped)
{
    TunBuilderCapture settings;
    // The entry is added by hand because the settings hold no address at all. The fifth field
    // marks an IPv6 route, as the entries further down show.
    settings.m_addRoutes.push_back({"1.0.0.0", 8, -1, "", false, false});
    build(settings);
    EXPECT_EQ("ERROR: IPv4 route pushed without IPv4 ifconfig and/or route-gateway\n", m_log.str());
    EXPECT_EQ(2u, m_add.size()) << "link down and DNS only";
}

TEST_F(SetupRoutes, AddressWithoutGatewayReportsItsRoutes)
{
    build(capture("topology subnet,ifconfig 10.0.0.2 255.255.255.0,route 1.0.0.0/8"));
    EXPECT_EQ("ERROR: IPv4 route pushed without IPv4 ifconfig and/or route-gateway\n", m_log.str());
}

TEST_F(SetupRoutes, RouteIsWrittenAsItsNetwork)
{
    TunBuilderCapture settings = capture("route-gateway 10.0.0.1,topology subnet,ifconfig 10.0.0.2 255.255.255.0");
    settings.m_addRoutes.push_back({"10.1.2.3", 8, -1, "", false, false});
    build(settings);
    // Index 4 is the first step after the fixed ones: link down, address, link up and subnet
    // route.
    EXPECT_EQ("netlink: -4 route add 10.0.0.0/8 via 10.0.0.1 dev utun0", lines(m_add).at(4));
}

TEST_F(SetupRoutes, RedirectGatewayBypassesTheServerThroughTheDefaultGateway)
{
    build(capture("route-gateway 10.0.0.1,topology subnet,ifconfig 10.0.0.2 255.255.255.0,redirect-gateway def1"));
    const std::vector<std::string> add = lines(m_add);
    // Four fixed steps, the bypass, two half routes and DNS make eight.
    ASSERT_EQ(8u, add.size());
    EXPECT_EQ("netlink: -4 route add 192.168.5.1/32 via 192.0.2.1 dev eth0", add[4]);
    // The two /1 routes together cover all of IPv4 and are more specific than the default route,
    // which can therefore stay in place.
    EXPECT_EQ("netlink: -4 route add 0.0.0.0/1 via 10.0.0.1 dev utun0", add[5]);
    EXPECT_EQ("netlink: -4 route add 128.0.0.0/1 via 10.0.0.1 dev utun0", add[6]);
    EXPECT_EQ("MacDNSAction: FLAGS=F RD=1 SO=5000 DNS= DOM= ADS=", add[7]);

    ActionList add2, remove2;
    // Fresh lists let index 4 count from this build alone; with "local" the first half route
    // stands where the bypass stood.
    TunMac::Setup(m_store).tunConfig(
        "utun0",
        capture("route-gateway 10.0.0.1,topology subnet,ifconfig 10.0.0.2 255.255.255.0,redirect-gateway local def1"),
        add2, remove2, m_log);
    EXPECT_EQ("netlink: -4 route add 0.0.0.0/1 via 10.0.0.1 dev utun0", lines(add2).at(4)) << "local: no bypass";
}

TEST_F(SetupRoutes, UnknownDefaultGatewayLeavesNotes)
{
    // Without the primary service the store can no longer name a default gateway, which both the
    // exclude routes and the server bypass need.
    m_store->m_values.clear();
    TunBuilderCapture settings =
        capture("route-gateway 10.0.0.1,topology subnet,ifconfig 10.0.0.2 255.255.255.0,redirect-gateway def1");
    settings.m_excludeRoutes.push_back({"198.51.100.0", 24, -1, "", false, false});
    settings.m_excludeRoutes.push_back({"2001:db8::", 32, -1, "", true, false});
    build(settings);
    // Each address family gets its own note, and the missing bypass is reported as an error. None
    // of them stops the build.
    EXPECT_EQ("NOTE: cannot determine gateway for exclude IPv4 routes\n"
              "NOTE: cannot determine gateway for exclude IPv6 routes\n"
              "ERROR: cannot detect IPv4 default gateway\n",
              m_log.str());
    // The half route takes the bypass's place in the list: redirection goes ahead without it.
    EXPECT_EQ("netlink: -4 route add 0.0.0.0/1 via 10.0.0.1 dev utun0", lines(m_add).at(4));
}

TEST_F(SetupRoutes, ExcludeRouteGoesThroughTheDefaultGateway)
{
    TunBuilderCapture settings = capture("route-gateway 10.0.0.1,topology subnet,ifconfig 10.0.0.2 255.255.255.0");
    settings.m_excludeRoutes.push_back({"198.51.100.0", 24, -1, "", false, false});
    build(settings);
    EXPECT_EQ("netlink: -4 route add 198.51.100.0/24 via 192.0.2.1 dev eth0", lines(m_add).at(4));
    // In the remove list the subnet route comes first, so the exclude route is at index 1. Its
    // delete names the same gateway and device as its add.
    EXPECT_EQ("netlink: -4 route del 198.51.100.0/24 via 192.0.2.1 dev eth0", lines(m_remove).at(1));
}

TEST_F(SetupRoutes, BlockIpv6RejectsInsteadOfConfiguring)
{
    TunBuilderCapture settings =
        capture("topology subnet,ifconfig 10.0.0.2 255.255.255.0,ifconfig-ipv6 fd00::2/64 fd00::1,"
                "route-ipv6 2001:db8::/32");
    settings.m_blockIpv6 = true;
    build(settings);
    const std::vector<std::string> add = lines(m_add);
    // The pushed fd00::2 address and the 2001:db8::/32 route are absent. 2000::/4 and 3000::/4
    // together make up 2000::/3, the global unicast range, and fc00::/7 covers the unique local
    // addresses, fd00::/8 among them.
    EXPECT_EQ((std::vector<std::string>{
                  "netlink: link set dev utun0 down", "netlink: -4 addr add 10.0.0.2/24 dev utun0 noprefixroute",
                  "netlink: link set dev utun0 mtu 1500 up", "netlink: -4 route add 10.0.0.0/24 dev utun0",
                  "netlink: -6 route add unreachable 2000::/4", "netlink: -6 route add unreachable 3000::/4",
                  "netlink: -6 route add unreachable fc00::/7", "MacDNSAction: FLAGS=F RD=0 SO=5000 DNS= DOM= ADS="}),
              add);
}

TEST_F(SetupRoutes, Ipv6AddressAndRoutesAreInterfaceRoutes)
{
    build(capture(
        "topology subnet,ifconfig-ipv6 fd00::2/64 fd00::1,route-ipv6 2001:db8::/32,redirect-gateway ipv6 !ipv4"));
    // The routes name only the device, although fd00::1 was pushed as gateway. ::/1 and 8000::/1
    // split the IPv6 space as def1 does for IPv4. With no IPv4 address, the link-up step carries
    // no mtu.
    EXPECT_EQ((std::vector<std::string>{
                  "netlink: link set dev utun0 down", "netlink: -6 addr add fd00::2/64 dev utun0 noprefixroute",
                  "netlink: link set dev utun0 up", "netlink: -6 route add fd00::/64 dev utun0",
                  "netlink: -6 route add 2001:db8::/32 dev utun0", "netlink: -6 route add ::/1 dev utun0",
                  "netlink: -6 route add 8000::/1 dev utun0", "MacDNSAction: FLAGS=F RD=0 SO=5000 DNS= DOM= ADS="}),
              lines(m_add));
    // SetUp records only an IPv4 gateway; the error is logged and the half routes are still added.
    EXPECT_EQ("ERROR: cannot detect IPv6 default gateway\n", m_log.str());
}

TEST_F(SetupRoutes, RemoveListEndsWithDownDnsAndProxy)
{
    TunBuilderCapture settings = capture("route-gateway 10.0.0.1,topology subnet,ifconfig 10.0.0.2 255.255.255.0,"
                                         "dhcp-option PROXY_AUTO_CONFIG_URL http://pac.example/p.pac");
    build(settings);
    const std::vector<std::string> remove = lines(m_remove);
    // The subnet route's delete is at index 0; the three closing steps follow it.
    ASSERT_EQ(4u, remove.size());
    EXPECT_EQ("netlink: link set dev utun0 down", remove[1]);
    EXPECT_EQ("MacDNSAction: FLAGS=F", remove[2]);
    EXPECT_EQ("ProxyAction: auto config: http://pac.example/p.pac", remove[3]);
}

TEST_F(SetupRoutes, BadTextsStopTheBuild)
{
    TunBuilderCapture settings = capture("route-gateway 10.0.0.1,topology subnet,ifconfig 10.0.0.2 255.255.255.0");
    // Text after the address must make the build throw, so that it never becomes part of a route
    // step.
    settings.m_addRoutes.push_back({"10.0.0.0; reboot", 8, -1, "", false, false});
    EXPECT_THROW(build(settings), std::exception);

    ActionList add, remove;
    // A leading dash would make the name read as an option.
    EXPECT_THROW(TunMac::Setup(m_store).tunConfig("-utun0", TunBuilderCapture(), add, remove, m_log),
                 Setup::tun_mac_setup);

    // 33 is one more than the longest IPv4 prefix, 32.
    EXPECT_THROW(Setup::addRouteActions("10.0.0.0", 33, "", "utun0", 0), std::exception);
    // The extra words in the gateway would otherwise name a second device in the route.
    EXPECT_THROW(Setup::addRouteActions("10.0.0.0", 8, "10.0.0.1 dev lo", "utun0", 0), std::exception);
}

TEST(SetupRouteCommand, AddAndDeleteAreTwins)
{
    // One call returns both steps from the same arguments, so the delete matches the route that
    // was added. With a gateway given, the device still appears after it.
    const auto [add, del] =
        Setup::addRouteActions("2001:db8::1", 128, "fe80::1", "eth0", Setup::ROUTE_IPV6 | Setup::ROUTE_IFACE_HINT);
    EXPECT_EQ("netlink: -6 route add 2001:db8::1/128 via fe80::1 dev eth0", add->describe());
    EXPECT_EQ("netlink: -6 route del 2001:db8::1/128 via fe80::1 dev eth0", del->describe());
}

} // namespace
} // namespace kvproxy::TunMac
