// System network queries on Linux: /proc routing tables, sysfs, getifaddrs and resolv.conf.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/netif/SystemNetwork.h"

#include "platform/route/Ipv4Routes.h"
#include "platform/store/ResolvConf.h"

namespace platform {

namespace {

// A file that cannot be opened gives an empty string, the same as an empty first line, so a
// caller's comparison with an expected value simply fails.
std::string readFirstLine(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

bool exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The more specific kinds are tested first: wireless links usually report hardware type 1 as well,
// so testing the type earlier would turn Wi-Fi into "Ethernet". An interface that has vanished
// from sysfs passes every test unmatched and ends as "Other".
std::string interfaceKind(const std::string& name)
{
    const std::string base = "/sys/class/net/" + name;
    if (exists(base + "/wireless") || exists(base + "/phy80211")) {
        return "IEEE80211";
    }
    std::ifstream uevent(base + "/uevent");
    std::string line;
    while (std::getline(uevent, line)) {
        if (line == "DEVTYPE=wwan") {
            return "WWAN";
        }
    }
    // ARPHRD_ETHER: wired Ethernet, veth and bridges alike.
    return readFirstLine(base + "/type") == "1" ? "Ethernet" : "Other";
}

// The interface of the first IPv6 default route that does not point at loopback (the kernel
// keeps an "unreachable" default on lo).
std::string ipv6DefaultInterface()
{
    // thread-self matters here: /proc/net follows the process's main thread, which may be in
    // another network namespace than the calling thread.
    std::ifstream table("/proc/thread-self/net/ipv6_route");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string destination, prefix, source, sourcePrefix, nextHop, metric, refs, use, flags, iface;
        // The ten whitespace-separated columns are read in order only to reach the interface name
        // in the last one. A line with fewer columns is skipped.
        if (!(fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >> refs >> use >> flags >>
              iface)) {
            continue;
        }
        // Both columns are hexadecimal, and both are needed: the route ::/96 also has 32 zeros as
        // its destination, but its prefix reads "60".
        if (destination == std::string(32, '0') && prefix == "00" && iface != "lo") {
            return iface;
        }
    }
    return std::string();
}

} // namespace

std::vector<NetworkInterfaceInfo> listNetworkInterfaces()
{
    std::vector<NetworkInterfaceInfo> result;
    struct if_nameindex* names = ::if_nameindex();
    if (names == nullptr) {
        return result;
    }
    // The array has no count; an entry with index 0 and a null name ends it.
    for (struct if_nameindex* entry = names; entry->if_index != 0 && entry->if_name != nullptr; ++entry) {
        const std::string name = entry->if_name;
        if (name == "lo") {
            continue;
        }
        NetworkInterfaceInfo info;
        info.bsdName = name;
        info.type = interfaceKind(name);
        // Mobile and other links keep their kernel name here, so "wwan0" is shown as "wwan0" and
        // netTypeOf normally finds no match in it and answers 0.
        info.displayName = info.type == "IEEE80211" ? "Wi-Fi" : info.type == "Ethernet" ? "Ethernet" : name;
        result.push_back(info);
    }
    ::if_freenameindex(names);
    return result;
}

std::string primaryInterfaceName()
{
    // The IPv4 table is read only when no IPv6 default route was found, so on a dual-stack machine
    // the IPv6 interface wins even if IPv4 leaves through another one.
    const std::string ipv6 = ipv6DefaultInterface();
    if (!ipv6.empty()) {
        return ipv6;
    }
    for (const Ipv4Route& route : readIpv4Routes()) {
        if (route.destination == 0 && route.interfaceName != "lo") {
            return route.interfaceName;
        }
    }
    return std::string();
}

std::vector<std::string> readDnsServers(const std::string& resolvConfPath)
{
    std::ifstream file(resolvConfPath);
    if (!file) {
        return {};
    }
    std::stringstream text;
    text << file.rdbuf();
    return parseResolvConf(text.str()).servers;
}

std::optional<std::map<std::string, std::string>> interfaceAddresses()
{
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    std::map<std::string, std::string> addresses;
    for (struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs also lists interfaces without an address, with a null ifa_addr, so this test
        // must come before the family is read.
        if ((entry->ifa_flags & IFF_UP) == 0 || entry->ifa_addr == nullptr) {
            continue;
        }
        const int family = entry->ifa_addr->sa_family;
        char text[INET6_ADDRSTRLEN] = {};
        const char* converted = nullptr;
        if (family == AF_INET) {
            converted =
                ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text, INET_ADDRSTRLEN);
        } else if (family == AF_INET6) {
            converted = ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(entry->ifa_addr)->sin6_addr, text,
                                    INET6_ADDRSTRLEN);
        } else {
            // On Linux the list also holds link-layer (AF_PACKET) entries, which have no IP text.
            continue;
        }
        if (converted != nullptr) {
            // The text of a link-local IPv6 address carries no scope, so the interface is known
            // only from the key.
            addresses[std::string(entry->ifa_name) + (family == AF_INET ? "/ipv4" : "/ipv6")] = text;
        }
    }
    ::freeifaddrs(list);
    if (addresses.empty()) {
        return std::nullopt;
    }
    return addresses;
}

int netTypeOf(const std::string& primary, const std::vector<NetworkInterfaceInfo>& interfaces)
{
    const NetworkInterfaceInfo* kept = nullptr;
    for (const NetworkInterfaceInfo& info : interfaces) {
        // There is no break on purpose of the rule: with duplicate names the last entry must win.
        if (info.bsdName == primary) {
            kept = &info;
        }
    }
    // The empty test also covers a list entry whose own bsdName is empty, which would otherwise
    // match an empty primary.
    if (kept == nullptr || primary.empty()) {
        return 0;
    }
    if (kept->type == "Ethernet") {
        return 1;
    }
    // An entry of another type can still count as wired by its display name: type "Other" with
    // "USB 10/100 LAN" gives 1. As this runs before the Wi-Fi test, a name holding both words
    // gives 1 too.
    if (kept->displayName.find("Ethernet") != std::string::npos ||
        kept->displayName.find("USB 10/100 LAN") != std::string::npos) {
        return 1;
    }
    if (kept->displayName.find("Wi-Fi") != std::string::npos) {
        return 2;
    }
    return 0;
}

int netType()
{
    // The two queries are separate snapshots; an interface that disappears between them is not
    // found in the list and gives 0.
    return netTypeOf(primaryInterfaceName(), listNetworkInterfaces());
}

int reachabilityStatus()
{
    const std::string primary = primaryInterfaceName();
    if (primary.empty()) {
        return 0;
    }
    // No traffic is sent: a default route alone counts as reachable. The numbers differ from
    // netType's, where 1 is wired and 2 is Wi-Fi; here a wired link or a tunnel gives 2.
    return interfaceKind(primary) == "WWAN" ? 1 : 2;
}

} // namespace platform
