// The kernel's IPv4 routing table, as the engine reads it to find the default gateway.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct Ipv4Route {
    std::string interfaceName;
    uint32_t destination = 0; // network byte order
    uint32_t gateway = 0;     // network byte order
    bool viaGateway = false;  // the route goes through `gateway`
};

// The IPv4 routes of the calling thread's network namespace, in the kernel's order; empty when
// the table cannot be read.
std::vector<Ipv4Route> readIpv4Routes();

// The routes of a table in the text form the kernel gives it (Linux: /proc/net/route, a header
// line, then one route per line); lines that do not parse are skipped. Pure.
std::vector<Ipv4Route> parseIpv4RouteTable(const std::string& text);

} // namespace platform
