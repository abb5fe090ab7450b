// The default route read over rtnetlink from a namespace whose routes the test sets.
#include "platform/route/DefaultRoute.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include "support/NetNamespace.h"

namespace platform {
namespace {

// Builds a namespace with two links and competing default routes, then checks which one is picked.
// IPv4 is expected over the second link and IPv6 over the first, so an answer from the wrong
// family would show.
TEST(DefaultRouteNetns, LowestMetricOfTheMainTable)
{
    KV_REQUIRE_NETNS();
    kvtest::NetNamespace ns("dr");
    kvtest::NetNamespace peer("drp");
    kvtest::NetNamespace otherPeer("drq");
    kvtest::VethPair first(ns, "10.210.0.1/24", peer, "10.210.0.2/24");
    // A namespace holds one pair's first end; the second pair has its second end here.
    kvtest::VethPair second(otherPeer, "10.211.0.2/24", ns, "10.211.0.1/24");

    std::optional<DefaultRoute> route;
    ns.runInside([&] { route = readDefaultRoute(AF_INET); });
    EXPECT_FALSE(route.has_value()) << "no default route yet";

    ns.execOrFail({"ip", "route", "add", "default", "via", "10.210.0.2", "metric", "200"});
    ns.execOrFail({"ip", "route", "add", "default", "via", "10.211.0.2", "metric", "100"});
    // Has no metric given and so would beat both 200 and 100 if table 100 were counted; only the
    // main table's routes may compete.
    ns.execOrFail({"ip", "route", "add", "default", "via", "10.210.0.2", "table", "100"});
    ns.runInside([&] { route = readDefaultRoute(AF_INET); });
    ASSERT_TRUE(route.has_value());
    // The namespace holds the second end of this pair, hence nameB.
    EXPECT_EQ(second.nameB(), route->interfaceName);
    EXPECT_EQ("10.211.0.2", route->gateway);

    // nodad skips duplicate address detection, so the address is usable at once and not tentative
    // for a while.
    ns.execOrFail({"ip", "-6", "addr", "add", "fd00:210::1/64", "dev", first.nameA(), "nodad"});
    ns.execOrFail({"ip", "-6", "route", "add", "default", "via", "fd00:210::2", "dev", first.nameA()});
    ns.runInside([&] { route = readDefaultRoute(AF_INET6); });
    ASSERT_TRUE(route.has_value());
    EXPECT_EQ(first.nameA(), route->interfaceName);
    EXPECT_EQ("fd00:210::2", route->gateway);
}

TEST(DefaultRouteNetns, RouteWithoutRouter)
{
    KV_REQUIRE_NETNS();
    kvtest::NetNamespace ns("dr");
    kvtest::NetNamespace peer("drp");
    kvtest::VethPair link(ns, "10.212.0.1/24", peer, "10.212.0.2/24");
    // A device alone is enough for a default route; the gateway is then reported as an empty
    // string, not as a missing route.
    ns.execOrFail({"ip", "route", "add", "default", "dev", link.nameA()});
    std::optional<DefaultRoute> route;
    ns.runInside([&] { route = readDefaultRoute(AF_INET); });
    ASSERT_TRUE(route.has_value());
    EXPECT_EQ(link.nameA(), route->interfaceName);
    EXPECT_EQ("", route->gateway);
}

} // namespace
} // namespace platform
