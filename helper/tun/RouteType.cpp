#include "tun/RouteType.h"

#include "common/ip/IpErrors.h"

namespace kvproxy {
namespace IP {

RouteType RouteType::fromString(const std::string& text, const char* title)
{
    const size_t slash = text.find('/');
    RouteType route;
    // Without a slash, substr(0, npos) takes the whole text.
    route.address = Addr::fromString(text.substr(0, slash), title);
    const uint32_t longest = route.address.version() == Addr::V6 ? 128 : 32;
    if (slash == std::string::npos) {
        route.prefixLength = longest;
        return route;
    }
    route.prefixLength = parseNumberThrow(text.substr(slash + 1), "prefix length");
    if (route.prefixLength > longest) {
        throw route_error(std::string(title ? title : "route") + " : bad prefix length : " + text);
    }
    return route;
}

} // namespace IP
} // namespace kvproxy
