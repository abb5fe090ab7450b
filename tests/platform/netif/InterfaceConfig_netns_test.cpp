// Link, address and route changes over rtnetlink on a link of a namespace the test makes, each
// checked with ip(8), the kernel's own view; and the kernel's refusals as errno values.
#include "platform/netif/InterfaceConfig.h"

#include <sys/socket.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "support/NetNamespace.h"

namespace platform {
namespace {

// Gives each test its own pair of namespaces joined by a veth link. Changes go through inside(),
// which enters the namespace, and are then compared with what ip prints there through has().
class InterfaceConfigNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        KV_REQUIRE_NETNS();
        m_ns = std::make_unique<kvtest::NetNamespace>("ic");
        m_peer = std::make_unique<kvtest::NetNamespace>("icp");
        // The near end gets no address, so the addresses and routes found on it later are the
        // test's own doing.
        m_link = std::make_unique<kvtest::VethPair>(*m_ns, "", *m_peer, "10.213.0.1/24");
        // Starts down so that bringing it up is a visible change.
        m_ns->execOrFail({"ip", "link", "set", "dev", m_link->nameA(), "down"});
    }
    // Runs a change inside the namespace; its result.
    int inside(const std::function<int()>& change) const
    {
        // A change that never ran leaves -1, which matches neither success (0) nor an errno value.
        int result = -1;
        m_ns->runInside([&] { result = change(); });
        return result;
    }
    std::string ip(const std::vector<std::string>& arguments) const { return m_ns->ipState(arguments); }
    bool has(const std::vector<std::string>& arguments, const std::string& text) const
    {
        return ip(arguments).find(text) != std::string::npos;
    }

    std::unique_ptr<kvtest::NetNamespace> m_ns;
    std::unique_ptr<kvtest::NetNamespace> m_peer;
    // Declared after both namespaces, so it is destroyed before them.
    std::unique_ptr<kvtest::VethPair> m_link;
};

TEST_F(InterfaceConfigNetns, LinkAddressesAndRoutesAsIpWouldSetThem)
{
    const std::string dev = m_link->nameA();
    // The link has to be up before the routes below, because the kernel refuses routes over a link
    // that is down.
    ASSERT_EQ(inside([&] { return setLinkState(dev, true, 1400); }), 0);
    EXPECT_TRUE(has({"-o", "link", "show", "dev", dev}, "mtu 1400")) << ip({"-o", "link", "show", "dev", dev});
    // The comma ties the match to the flag list, as in "<BROADCAST,MULTICAST,UP,LOWER_UP>";
    // neither "state UP" nor "LOWER_UP" contains ",UP".
    EXPECT_TRUE(has({"-o", "link", "show", "dev", dev}, ",UP")) << ip({"-o", "link", "show", "dev", dev});

    AddressChange v4{AF_INET, dev, "10.213.0.2", 24, true};
    ASSERT_EQ(inside([&] { return changeAddress(true, v4); }), 0);
    EXPECT_TRUE(has({"-4", "-o", "addr", "show", "dev", dev}, "inet 10.213.0.2/24"));
    EXPECT_TRUE(has({"-4", "-o", "addr", "show", "dev", dev}, "noprefixroute"));
    EXPECT_FALSE(has({"-4", "route", "show"}, "10.213.0.0/24")) << "no route came with the address";
    EXPECT_EQ(inside([&] { return changeAddress(true, v4); }), EEXIST);
    AddressChange v6{AF_INET6, dev, "fd00:213::2", 64, true};
    ASSERT_EQ(inside([&] { return changeAddress(true, v6); }), 0);
    EXPECT_TRUE(has({"-6", "-o", "addr", "show", "dev", dev}, "inet6 fd00:213::2/64"));

    const std::vector<RouteChange> routes = {
        {AF_INET, "10.213.0.0", 24, "", dev, false},
        {AF_INET, "198.51.100.0", 24, "10.213.0.1", dev, false},
        {AF_INET, "0.0.0.0", 1, "10.213.0.1", dev, false},
        {AF_INET6, "2001:db8::", 32, "", dev, false},
        {AF_INET6, "2000::", 4, "", "", true},
    };
    // Parallel to routes by index: the ip command to run and the text that must appear for the
    // route at the same place. Keep both lists in step when adding a case.
    const std::vector<std::pair<std::vector<std::string>, std::string>> shown = {
        {{"-4", "route", "show"}, "10.213.0.0/24 dev " + dev + " proto 158 scope link"},
        {{"-4", "route", "show"}, "198.51.100.0/24 via 10.213.0.1 dev " + dev + " proto 158"},
        {{"-4", "route", "show"}, "0.0.0.0/1 via 10.213.0.1 dev " + dev + " proto 158"},
        {{"-6", "route", "show"}, "2001:db8::/32 dev " + dev + " proto 158"},
        {{"-6", "route", "show"}, "unreachable 2000::/4"},
    };
    for (size_t i = 0; i < routes.size(); ++i) {
        ASSERT_EQ(inside([&] { return changeRoute(true, routes[i]); }), 0) << shown[i].second;
        EXPECT_TRUE(has(shown[i].first, shown[i].second)) << ip(shown[i].first);
        // Adding the same route again must be refused, not silently replace the first one.
        EXPECT_EQ(inside([&] { return changeRoute(true, routes[i]); }), EEXIST) << shown[i].second;
    }
    for (size_t i = 0; i < routes.size(); ++i) {
        ASSERT_EQ(inside([&] { return changeRoute(false, routes[i]); }), 0) << shown[i].second;
        EXPECT_FALSE(has(shown[i].first, shown[i].second)) << ip(shown[i].first);
        // ESRCH is how the kernel answers a delete that matches no route, so this also shows that
        // the first delete removed it.
        EXPECT_EQ(inside([&] { return changeRoute(false, routes[i]); }), ESRCH) << shown[i].second;
    }

    // Comes after the route deletions: when an interface loses its last IPv4 address the kernel
    // drops its IPv4 routes too, and those deletions would then end in ESRCH.
    ASSERT_EQ(inside([&] { return changeAddress(false, v4); }), 0);
    EXPECT_FALSE(has({"-4", "-o", "addr", "show", "dev", dev}, "10.213.0.2"));
    ASSERT_EQ(inside([&] { return setLinkState(dev, false); }), 0);
    EXPECT_FALSE(has({"-o", "link", "show", "dev", dev}, ",UP"));
}

TEST_F(InterfaceConfigNetns, WhatTheKernelCannotTakeIsRefusedWithItsReason)
{
    const std::string dev = m_link->nameA();
    // No interface has this name, so the failure is about the device and not about the other
    // values.
    EXPECT_EQ(inside([] { return setLinkState("kvtnone0", true); }), ENODEV);
    EXPECT_EQ(inside([] { return changeAddress(true, {AF_INET, "kvtnone0", "10.1.1.1", 24, false}); }), ENODEV);
    EXPECT_EQ(inside([&] { return changeAddress(true, {AF_INET, dev, "10.1.1.x", 24, false}); }), EINVAL);
    // An IPv4 prefix has at most 32 bits, so 33 is out of range.
    EXPECT_EQ(inside([&] { return changeAddress(true, {AF_INET, dev, "10.1.1.1", 33, false}); }), EINVAL);
    // The address text must fit the stated family: IPv4 text is refused for AF_INET6, and in the
    // next case an IPv6 router is refused for an IPv4 route.
    EXPECT_EQ(inside([&] { return changeAddress(true, {AF_INET6, dev, "10.1.1.1", 24, false}); }), EINVAL);
    EXPECT_EQ(inside([&] { return changeRoute(true, {AF_INET, "10.1.0.0", 16, "fd00::1", dev, false}); }), EINVAL);
    EXPECT_EQ(inside([&] { return changeRoute(true, {AF_INET, "10.1.0.0", 16, "", "kvtnone0", false}); }), ENODEV);
    // A router the link cannot reach: the kernel's refusal, nothing added.
    ASSERT_EQ(inside([&] { return setLinkState(dev, true); }), 0);
    EXPECT_NE(inside([&] { return changeRoute(true, {AF_INET, "10.1.0.0", 16, "192.0.2.1", dev, false}); }), 0);
    EXPECT_FALSE(has({"-4", "route", "show"}, "10.1.0.0/16"));
}

} // namespace
} // namespace platform
