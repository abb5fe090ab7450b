// A route value: an address and a prefix length ("10.0.0.0/8", "::1").
#pragma once

#include <cstdint>
#include <string>

#include "common/Exception.h"
#include "common/ip/IpAddr.h"

namespace kvproxy {
namespace IP {

struct RouteType {
    KV_DEFINE_EXCEPTION(route_error);

    Addr address;
    uint32_t prefixLength = 0;

    // "address" or "address/prefix"; without a prefix the route is a host route. Throws the
    // address parse error, the number parse error, or route_error for a prefix that is too long.
    static RouteType fromString(const std::string& text, const char* title = nullptr);
};

} // namespace IP
} // namespace kvproxy
