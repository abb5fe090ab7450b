// Interface address walks over the system's IPv4 interface addresses (platform/netif/).
#include "common/InterfaceQuery.h"

#include <functional>

#include "common/AddressText.h"
#include "common/FarloLog.h"
#include "platform/netif/Ipv4Interfaces.h"

namespace kvproxy {

namespace {

using platform::Ipv4InterfaceAddress;

enum class Walk { Continue, Stop, Failed };

// Calls `visit` for every IPv4 address in the system's order. False when the list cannot be read
// (logged with `failureLine`) or `visit` reported a failure.
bool forEachIpv4(const char* failureLine, const std::function<Walk(const Ipv4InterfaceAddress&)>& visit)
{
    const auto list = platform::listIpv4Addresses();
    if (!list) {
        KV_LOG_ERROR("%s", failureLine);
        return false;
    }
    for (const Ipv4InterfaceAddress& entry : *list) {
        const Walk next = visit(entry);
        if (next == Walk::Failed) {
            return false;
        }
        if (next == Walk::Stop) {
            break;
        }
    }
    return true;
}

// Numeric host text of the entry's address; logs and gives false when the system had none.
bool hostText(const Ipv4InterfaceAddress& entry, std::string& out)
{
    if (!entry.addressError.empty()) {
        KV_LOG_ERROR("getnameinfo() failed: %s", entry.addressError.c_str());
        return false;
    }
    out = entry.address;
    return true;
}

// Calls `visit` with the numeric host text of every IPv4 address of the interface `ifName`. False
// as forEachIpv4 is, and when an address of the interface has no host text.
bool forEachHostOf(const std::string& ifName,
                   const std::function<Walk(const Ipv4InterfaceAddress&, const std::string&)>& visit)
{
    return forEachIpv4("ip and subnetmast getifaddrs", [&](const Ipv4InterfaceAddress& entry) {
        if (ifName != entry.name) {
            return Walk::Continue;
        }
        std::string host;
        if (!hostText(entry, host)) {
            return Walk::Failed;
        }
        return visit(entry, host);
    });
}

} // namespace

bool getIPAddressbyIfName(const std::string& ifName, const std::string& checkAddress, std::string& address)
{
    bool matched = false;
    const bool ok = forEachHostOf(ifName, [&](const Ipv4InterfaceAddress& entry, const std::string& host) {
        if (isSameNetwork(checkAddress, host, entry.netmask)) {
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
    forEachIpv4("getDefaultNetIfName getifaddrs", [&](const Ipv4InterfaceAddress& entry) {
        if (!entry.up || !entry.running) {
            return Walk::Continue;
        }
        const std::string& text = entry.address;
        if (text == "127.0.0.1") {
            return Walk::Continue;
        }
        if (entry.broadcastLink && !entry.broadcast.empty() && entry.broadcast == text) {
            return Walk::Continue;
        }
        if (!isPrivateIPv4Address(text)) {
            return Walk::Continue;
        }
        chosen = entry.name;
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
    const bool ok = forEachHostOf(ifName, [&](const Ipv4InterfaceAddress&, const std::string& host) {
        if (host == address) {
            has = true;
            return Walk::Stop;
        }
        return Walk::Continue;
    });
    return ok && has;
}

} // namespace kvproxy
