// Default gateway from /proc/thread-self/net/route (the calling thread's namespace: /proc/self
// would name the main thread's) and IPv4 name resolution.
#include "common/RouteTable.h"

#include <arpa/inet.h>
#include <net/route.h>
#include <netdb.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "common/StringUtils.h"

namespace kvproxy {

namespace {

std::mutex g_gatewayMutex;
std::string g_defaultGateway;

// A routing-table field: eight hex digits of the address as the kernel holds it (network order
// in memory, printed as a native-endian number).
bool parseHexField(const std::string& field, uint32_t& out)
{
    if (field.size() != 8) {
        return false;
    }
    uint32_t value = 0;
    for (char c : field) {
        const int digit = hexDigit(c);
        if (digit < 0) {
            return false;
        }
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    out = value;
    return true;
}

} // namespace

std::optional<std::string> parseDefaultGateway(const std::string& routeTable)
{
    std::optional<std::string> found;
    std::istringstream lines(routeTable);
    std::string line;
    std::getline(lines, line); // header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags;
        if (!(fields >> iface >> destination >> gateway >> flags)) {
            continue;
        }
        uint32_t dest = 0;
        uint32_t gw = 0;
        uint32_t flagBits = 0;
        if (!parseHexField(destination, dest) || !parseHexField(gateway, gw) || flags.size() > 8 ||
            !parseHexField(std::string(8 - flags.size(), '0') + flags, flagBits)) {
            continue;
        }
        if (dest != 0 || !(flagBits & RTF_GATEWAY)) {
            continue;
        }
        in_addr addr{};
        addr.s_addr = gw; // already in network order in memory
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &addr, text, sizeof text);
        found = text; // the walk goes on: the last default route wins
    }
    return found;
}

std::string getDefaultGateway()
{
    std::ifstream file("/proc/thread-self/net/route");
    std::ostringstream content;
    content << file.rdbuf();
    const std::optional<std::string> gateway = parseDefaultGateway(content.str());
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
