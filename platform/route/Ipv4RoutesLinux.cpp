// The IPv4 routing table from /proc/thread-self/net/route: the calling thread's namespace, where
// /proc/self would name the main thread's.
#include <net/route.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/route/Ipv4Routes.h"

namespace platform {

namespace {

// A routing-table field: up to eight hex digits of a value as the kernel holds it (addresses in
// network order in memory, printed as a native-endian number).
bool parseHexField(const std::string& field, uint32_t& out)
{
    if (field.empty() || field.size() > 8) {
        return false;
    }
    const char* end = field.data() + field.size();
    const auto [stop, error] = std::from_chars(field.data(), end, out, 16);
    return error == std::errc() && stop == end;
}

} // namespace

std::vector<Ipv4Route> parseIpv4RouteTable(const std::string& text)
{
    std::vector<Ipv4Route> routes;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line); // header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags;
        if (!(fields >> iface >> destination >> gateway >> flags)) {
            continue;
        }
        Ipv4Route route;
        uint32_t flagBits = 0;
        // Addresses are exactly eight digits; the flags field may be shorter.
        if (destination.size() != 8 || gateway.size() != 8 || !parseHexField(destination, route.destination) ||
            !parseHexField(gateway, route.gateway) || !parseHexField(flags, flagBits)) {
            continue;
        }
        route.interfaceName = iface;
        route.viaGateway = (flagBits & RTF_GATEWAY) != 0;
        routes.push_back(std::move(route));
    }
    return routes;
}

std::vector<Ipv4Route> readIpv4Routes()
{
    std::ifstream file("/proc/thread-self/net/route");
    std::ostringstream content;
    content << file.rdbuf();
    return parseIpv4RouteTable(content.str());
}

} // namespace platform
