// The divert policy's handle for host and black routes. Each request goes to a route target, the
// interface that does the routing work, with the configured routing-table index; without a target
// the requests end here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tun/RouteType.h"

namespace kvproxy {

class RouteTarget {
public:
    virtual ~RouteTarget() = default;
    // May throw; the adapter logs the failure and the caller is not told.
    virtual void addRoute(uint8_t kind, const IP::RouteType& route, int32_t tableIndex) = 0;
    virtual void addBlackRoute(const std::string& address) = 0;
};

class RouteAdapter {
public:
    // Reads the table index from the configuration ("tableIndex"; -1 when absent).
    RouteAdapter();
    explicit RouteAdapter(std::shared_ptr<RouteTarget> target, int32_t tableIndex);

    // `text` is an address, optionally followed by "/" and a prefix length.
    void addRoute(uint8_t kind, const std::string& text);
    // A host route for an IPv4 address in network byte order.
    void addRouteIpv4(uint8_t kind, uint32_t networkOrderAddress);
    void addBlackRoute(const std::string& address);

private:
    std::shared_ptr<RouteTarget> m_route;
    int32_t m_tableIndex = -1;
};

} // namespace kvproxy
