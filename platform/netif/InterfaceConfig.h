// Changing interfaces and routes as `ip link`, `ip addr` and `ip route` do, over rtnetlink
// (rtnetlink(7)): one request and the kernel's acknowledgement per change, no process. The tun
// set-up brings its device up and gives it its addresses and routes with these. Every change acts
// on the calling thread's network namespace and blocks the thread for one round trip.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/route/RouteTable.h"

namespace platform {

// Sets the link of the interface up or down; a non-zero `mtu` is set in the same request.
// Returns 0, or the errno of the failure (ENODEV for an unknown interface).
int setLinkState(const std::string& interfaceName, bool up, uint32_t mtu = 0);

struct AddressChange {
    int family = 0; // AF_INET or AF_INET6
    std::string interfaceName;
    std::string address; // numeric text
    unsigned prefixLength = 0;
    bool noPrefixRoute = false; // the kernel adds no route for the address's subnet
};

// Adds (fails with EEXIST when the interface has it already) or deletes an address. Returns 0 or
// the errno of the failure (EINVAL for an address or prefix length that does not fit the family).
int changeAddress(bool add, const AddressChange& change);

// Whether IPv6 is switched off for the interface in the calling thread's network namespace: its
// "disable_ipv6" setting is on ("all"'s when `interfaceName` is empty or has no setting of its
// own), or the kernel has no IPv6 at all. The kernel refuses IPv6 addresses and routes on such an
// interface (EACCES).
bool ipv6Disabled(const std::string& interfaceName);

struct RouteChange {
    int family = 0;          // AF_INET or AF_INET6
    std::string destination; // numeric text of the network
    unsigned prefixLength = 0;
    std::string gateway;       // numeric text; empty: none
    std::string interfaceName; // empty: none
    bool unreachable = false;  // the kernel answers "unreachable" for it (no gateway, no interface)
};

// The routing protocol number the engine's routes carry in the kernel's table ("proto 158" in
// ip(8)), a number no routing daemon takes: the table itself then tells the engine's routes from
// the same routes added by anyone else.
constexpr unsigned kEngineRouteProtocol = 158;

// Adds a route of the engine to the main table (EEXIST when one holds its place already) or
// deletes the engine's matching one (ESRCH when there is none: the same route added by another
// is left alone). Returns 0 or the errno of the failure.
int changeRoute(bool add, const RouteChange& change);

// The main table's routes that hold the place the route of `change` takes: the same destination and
// prefix length, TOS 0 and the metric the kernel gives a route added without one (0 for IPv4, 1024
// for IPv6). One of them there is what makes changeRoute(true) fail with EEXIST, whatever its next
// hop. Nothing when the table cannot be read.
std::optional<std::vector<RouteRecord>> routesInPlaceOf(const RouteChange& change);

// Whether the table's route is the route of `change` itself: of the same type (unreachable or
// not), through the same router (or none) and, when `change` names one, out of the same interface.
bool isSameRoute(const RouteChange& change, const RouteRecord& route);

// "1.0.0.0/8 via 10.200.0.2 dev eth0", "unreachable 2000::/4": a route of the table in ip(8) form.
std::string describeRoute(const RouteRecord& route);

} // namespace platform
