// Default gateway from the kernel's routing table (platform/route/) and IPv4 name resolution.
#include "common/RouteTable.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <mutex>

#include "platform/route/Ipv4Routes.h"

namespace kvproxy {

namespace {

std::mutex g_gatewayMutex;
std::string g_defaultGateway;

// The gateway of the last default route that has one: the walk goes on, so the last one wins.
std::optional<std::string> lastDefaultGateway(const std::vector<platform::Ipv4Route>& routes)
{
    std::optional<std::string> found;
    for (const platform::Ipv4Route& route : routes) {
        if (route.destination != 0 || !route.viaGateway) {
            continue;
        }
        in_addr addr{};
        addr.s_addr = route.gateway; // already in network order
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &addr, text, sizeof text);
        found = text;
    }
    return found;
}

} // namespace

std::optional<std::string> parseDefaultGateway(const std::string& routeTable)
{
    return lastDefaultGateway(platform::parseIpv4RouteTable(routeTable));
}

std::string getDefaultGateway()
{
    const std::optional<std::string> gateway = lastDefaultGateway(platform::readIpv4Routes());
    std::lock_guard<std::mutex> lock(g_gatewayMutex);
    if (gateway) {
        g_defaultGateway = *gateway;
    }
    return g_defaultGateway;
}

std::vector<std::string> resolveIpv4(const std::string& host)
{
    std::vector<std::string> out;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM; // one entry per address
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) {
        return out;
    }
    for (addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) != nullptr && text[0] != '\0') {
            out.push_back(text);
        }
    }
    freeaddrinfo(result);
    return out;
}

} // namespace kvproxy
