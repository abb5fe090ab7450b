// The kernel's routing tables as an rtnetlink route dump gives them: every route of a family with its
// table, type, metric and next hop. The default route and the tun set-up's check of a route that
// holds the place of one it adds read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct RouteRecord {
    int family = 0;          // AF_INET or AF_INET6
    std::string destination; // numeric text of the network; empty when the dump gave none (prefix 0)
    unsigned prefixLength = 0;
    uint32_t table = 0;
    unsigned type = 0; // RTN_UNICAST, RTN_UNREACHABLE, ...
    unsigned tos = 0;
    unsigned protocol = 0; // who added it (RTPROT_KERNEL, RTPROT_BOOT, ..., kEngineRouteProtocol)
    uint32_t metric = 0;
    uint32_t interfaceIndex = 0; // 0: none; for an equal-cost route, its first next hop's
    std::string gateway;         // numeric text; empty: none
    bool multipath = false;      // an equal-cost route: more than the one next hop above
};

struct RouteTableChunk {
    std::vector<RouteRecord> routes;
    bool done = false;   // the dump ended (NLMSG_DONE)
    bool failed = false; // the kernel answered with an error
};

// One datagram of a RTM_GETROUTE dump; messages and attributes that do not fit are skipped. Pure.
RouteTableChunk parseRouteTableDump(const unsigned char* data, size_t size);

// Every route of the family (AF_INET or AF_INET6) in every table of the calling thread's network
// namespace, in the kernel's order. Nothing when the tables cannot be read.
std::optional<std::vector<RouteRecord>> readRouteTable(int family);

} // namespace platform
