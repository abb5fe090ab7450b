// IPv4 interface addresses from getifaddrs.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>

#include <memory>

#include "platform/netif/Ipv4Interfaces.h"

namespace platform {

namespace {

std::string dottedText(const sockaddr* addr)
{
    if (addr == nullptr || addr->sa_family != AF_INET) {
        return "";
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text);
    return text;
}

} // namespace

std::optional<std::vector<Ipv4InterfaceAddress>> listIpv4Addresses()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> guard(list, freeifaddrs);
    std::vector<Ipv4InterfaceAddress> out;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        Ipv4InterfaceAddress item;
        item.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        item.up = (entry->ifa_flags & IFF_UP) != 0;
        item.running = (entry->ifa_flags & IFF_RUNNING) != 0;
        item.broadcastLink = (entry->ifa_flags & IFF_BROADCAST) != 0;
        char host[NI_MAXHOST] = {};
        const int rc = getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST);
        if (rc == 0) {
            item.address = host;
        } else {
            item.addressError = gai_strerror(rc);
        }
        item.netmask = dottedText(entry->ifa_netmask);
        if (item.broadcastLink) {
            item.broadcast = dottedText(entry->ifa_broadaddr);
        }
        out.push_back(std::move(item));
    }
    return out;
}

} // namespace platform
