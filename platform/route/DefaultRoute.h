// The machine's default route per address family, read from the kernel over rtnetlink: the
// primary interface and its router, as the configuration store reports them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct DefaultRoute {
    std::string interfaceName;
    std::string gateway; // numeric text; empty for a route without a router (a point-to-point link)
};

// The default route of the calling thread's network namespace for AF_INET or AF_INET6: the main
// table's unicast route to the whole address space with the lowest metric. Nothing when there is
// none or the table cannot be read.
std::optional<DefaultRoute> readDefaultRoute(int family);

// One default route as a netlink route dump describes it.
struct DefaultRouteRecord {
    int family = 0;
    uint32_t interfaceIndex = 0;
    uint32_t metric = 0;
    std::string gateway;
};

struct RouteDumpChunk {
    std::vector<DefaultRouteRecord> routes; // main-table unicast routes with prefix length 0
    bool done = false;                      // the dump ended (NLMSG_DONE)
    bool failed = false;                    // the kernel answered with an error
};

// One datagram of a RTM_GETROUTE dump; messages and attributes that do not fit are skipped. Pure.
RouteDumpChunk parseRouteDump(const unsigned char* data, size_t size);

} // namespace platform
