// The interface and routing-table queries against namespaces with known interfaces, addresses
// and default routes.
#include <gtest/gtest.h>

#include "common/InterfaceQuery.h"
#include "common/RouteTable.h"
#include "support/NetNamespace.h"

namespace kvproxy {
namespace {

// Addresses as DHCP clients and network managers set them, with their broadcast address.
void addAddress(const kvtest::NetNamespace& ns, const std::string& cidr, const std::string& dev)
{
    ns.execOrFail({"ip", "addr", "add", cidr, "brd", "+", "dev", dev});
}

TEST(InterfaceQueryNetns, AddressesInAKnownNamespace)
{
    KV_REQUIRE_NETNS();
    kvtest::NetNamespace client("ifq");
    kvtest::NetNamespace router("rtr");
    kvtest::VethPair link(client, "", router, "192.168.1.1/24");
    addAddress(client, "192.168.1.20/24", link.nameA());
    client.execOrFail({"ip", "route", "add", "default", "via", "192.168.1.1", "dev", link.nameA()});

    std::string defaultIf;
    std::string gateway;
    bool matched = false;
    bool unmatched = true;
    std::string output = "unchanged";
    bool hasAddress = false;
    bool lacksAddress = true;
    client.runInside([&] {
        defaultIf = getDefaultNetIfName();
        gateway = getDefaultGateway();
        matched = getIPAddressbyIfName(link.nameA(), "192.168.1.1", output);
        std::string untouched = "unchanged";
        unmatched = getIPAddressbyIfName(link.nameA(), "10.0.0.1", untouched);
        EXPECT_EQ("unchanged", untouched);
        hasAddress = interfaceHasAddress(link.nameA(), "192.168.1.20");
        lacksAddress = interfaceHasAddress(link.nameA(), "192.168.1.21") || interfaceHasAddress("lo", "192.168.1.20");
    });
    EXPECT_EQ(link.nameA(), defaultIf); // lo (127.0.0.1) is never the default interface
    EXPECT_EQ("192.168.1.1", gateway);
    EXPECT_TRUE(matched);
    EXPECT_EQ("192.168.1.20", output);
    EXPECT_FALSE(unmatched);
    EXPECT_TRUE(hasAddress);
    EXPECT_FALSE(lacksAddress);
}

TEST(InterfaceQueryNetns, PublicOrDownInterfacesAreNotDefault)
{
    KV_REQUIRE_NETNS();
    kvtest::NetNamespace client("pub");
    kvtest::NetNamespace publicPeer("ppeer");
    kvtest::NetNamespace downPeer("dpeer");
    kvtest::VethPair publicLink(client, "", publicPeer, "203.0.113.1/24");
    kvtest::VethPair downLink(downPeer, "192.168.7.1/24", client, "");
    addAddress(client, "203.0.113.5/24", publicLink.nameA());
    addAddress(client, "192.168.7.2/24", downLink.nameB());
    client.execOrFail({"ip", "link", "set", downLink.nameB(), "down"});
    std::string defaultIf = "unset";
    client.runInside([&] { defaultIf = getDefaultNetIfName(); });
    EXPECT_EQ("", defaultIf);
}

// An address set without a broadcast address (by hand: "ip addr add 10.77.1.2/24 dev eth0") is
// a usable one; glibc shows it with itself in the broadcast's place, the kernel holds none. An
// address whose broadcast address really is its own is passed over.
TEST(InterfaceQueryNetns, AnAddressWithoutBroadcastIsDefaultOneThatIsItsOwnBroadcastIsNot)
{
    KV_REQUIRE_NETNS();
    kvtest::NetNamespace client("nobrd");
    kvtest::NetNamespace ownPeer("own");
    kvtest::NetNamespace plainPeer("plain");
    kvtest::VethPair ownLink(client, "", ownPeer, "192.168.9.1/24");
    kvtest::VethPair plainLink(plainPeer, "10.77.1.1/24", client, "10.77.1.2/24");
    client.execOrFail({"ip", "addr", "add", "192.168.9.2/32", "broadcast", "192.168.9.2", "dev", ownLink.nameA()});
    ASSERT_NE(std::string::npos,
              client.execOrFail({"ip", "-4", "-o", "addr", "show", "dev", ownLink.nameA()}).find("brd 192.168.9.2"));
    // The entries in the system's order: the /32 first, as its link was made first.
    std::string defaultIf;
    client.runInside([&] { defaultIf = getDefaultNetIfName(); });
    EXPECT_EQ(plainLink.nameB(), defaultIf);
}

TEST(RouteTableNetns, LaterDefaultRouteWinsAndIsRemembered)
{
    KV_REQUIRE_NETNS();
    kvtest::NetNamespace client("gw");
    kvtest::NetNamespace router("gwr");
    kvtest::NetNamespace bare("bare");
    kvtest::VethPair link(client, "10.20.0.2/24", router, "10.20.0.1/24");
    client.execOrFail({"ip", "route", "add", "default", "via", "10.20.0.1", "metric", "100"});
    client.execOrFail({"ip", "route", "add", "default", "via", "10.20.0.3", "metric", "200"});
    // The kernel lists routes of one prefix by ascending metric: the metric-200 route is the later one.
    std::string gateway;
    client.runInside([&] { gateway = getDefaultGateway(); });
    EXPECT_EQ("10.20.0.3", gateway);
    std::string again;
    bare.runInside([&] { again = getDefaultGateway(); });
    EXPECT_EQ("10.20.0.3", again);
}

} // namespace
} // namespace kvproxy
