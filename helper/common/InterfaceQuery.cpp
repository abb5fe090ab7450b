// Interface address walks over getifaddrs.
#include "common/InterfaceQuery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>

#include <cstring>
#include <functional>
#include <memory>

#include "common/AddressText.h"
#include "common/FarloLog.h"

namespace kvproxy {

namespace {

enum class Walk { Continue, Stop, Failed };

// Calls `visit` for every IPv4 entry in list order; the list is released before returning.
// False when the list cannot be read or `visit` reported a failure.
bool forEachIpv4(const char* failureLine, const std::function<Walk(const ifaddrs&)>& visit)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        KV_LOG_ERROR("%s", failureLine);
        return false;
    }
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> guard(list, freeifaddrs);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        const Walk next = visit(*entry);
        if (next == Walk::Failed) {
            return false;
        }
        if (next == Walk::Stop) {
            break;
        }
    }
    return true;
}

std::string dottedText(const sockaddr* addr)
{
    if (addr == nullptr) {
        return "";
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text);
    return text;
}

// Numeric host text of the entry's address; logs and gives false on failure.
bool hostText(const ifaddrs& entry, std::string& out)
{
    char host[NI_MAXHOST] = {};
    const int rc = getnameinfo(entry.ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST);
    if (rc != 0) {
        KV_LOG_ERROR("getnameinfo() failed: %s", gai_strerror(rc));
        return false;
    }
    out = host;
    return true;
}

} // namespace

bool getIPAddressbyIfName(const std::string& ifName, const std::string& checkAddress, std::string& address)
{
    bool matched = false;
    const bool ok = forEachIpv4("ip and subnetmast getifaddrs", [&](const ifaddrs& entry) {
        if (ifName != entry.ifa_name) {
            return Walk::Continue;
        }
        std::string host;
        if (!hostText(entry, host)) {
            return Walk::Failed;
        }
        if (isSameNetwork(checkAddress, host, dottedText(entry.ifa_netmask))) {
            address = host;
            KV_LOG_INFO("getIPAddressbyIfName %s", host.c_str());
            matched = true;
        }
        return Walk::Continue;
    });
    return ok && matched;
}

std::string getDefaultNetIfName()
{
    std::string chosen;
    bool found = false;
    forEachIpv4("getDefaultNetIfName getifaddrs", [&](const ifaddrs& entry) {
        const unsigned upAndRunning = IFF_UP | IFF_RUNNING;
        if ((entry.ifa_flags & upAndRunning) != upAndRunning) {
            return Walk::Continue;
        }
        const std::string text = dottedText(entry.ifa_addr);
        if (text == "127.0.0.1") {
            return Walk::Continue;
        }
        if ((entry.ifa_flags & IFF_BROADCAST) && entry.ifa_broadaddr != nullptr &&
            dottedText(entry.ifa_broadaddr) == text) {
            return Walk::Continue;
        }
        if (!isPrivateIPv4Address(text)) {
            return Walk::Continue;
        }
        chosen = entry.ifa_name != nullptr ? entry.ifa_name : "";
        found = true;
        return Walk::Stop;
    });
    if (found && chosen.empty()) {
        KV_LOG_ERROR("getDefaultNetIfName empty");
    }
    return chosen;
}

bool interfaceHasAddress(const std::string& ifName, const std::string& address)
{
    bool has = false;
    const bool ok = forEachIpv4("ip and subnetmast getifaddrs", [&](const ifaddrs& entry) {
        if (ifName != entry.ifa_name) {
            return Walk::Continue;
        }
        std::string host;
        if (!hostText(entry, host)) {
            return Walk::Failed;
        }
        if (host == address) {
            has = true;
            return Walk::Stop;
        }
        return Walk::Continue;
    });
    return ok && has;
}

} // namespace kvproxy
