// IPv4 interface addresses from getifaddrs.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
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

// glibc reports an address the kernel holds without a broadcast address with the address itself
// in its place. The kernel tells the two apart: asked for the broadcast address of exactly this
// address (its label and address, the 4.4BSD form of the request), it answers 0.0.0.0 for none.
// Empty for none; `reported` when the kernel cannot be asked.
std::string kernelBroadcast(const ifaddrs& entry, const std::string& reported)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || entry.ifa_name == nullptr || std::strlen(entry.ifa_name) >= IFNAMSIZ) {
        if (fd >= 0) {
            close(fd);
        }
        return reported;
    }
    ifreq request{};
    std::memcpy(request.ifr_name, entry.ifa_name, std::strlen(entry.ifa_name));
    std::memcpy(&request.ifr_addr, entry.ifa_addr, sizeof(sockaddr_in));
    const bool answered = ioctl(fd, SIOCGIFBRDADDR, &request) == 0;
    close(fd);
    if (!answered) {
        return reported;
    }
    const std::string broadcast = dottedText(&request.ifr_broadaddr);
    return broadcast == "0.0.0.0" ? std::string() : broadcast;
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
            if (!item.broadcast.empty() && item.broadcast == dottedText(entry->ifa_addr)) {
                item.broadcast = kernelBroadcast(*entry, item.broadcast);
            }
        }
        out.push_back(std::move(item));
    }
    return out;
}

} // namespace platform
