// What the helper's shell asks the system about its networks: the interfaces and their kinds,
// the primary interface, the DNS servers, the addresses of the interfaces that are up, and
// whether (and how) the internet is reachable. Every call queries the system again; all of them
// answer for the calling thread's network namespace.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One network interface as the shell describes it: a display name ("Wi-Fi" for wireless links,
// "Ethernet" for wired ones, the interface name otherwise), its kind ("IEEE80211", "Ethernet",
// "WWAN" or "Other") and its kernel name ("eth0").
struct NetworkInterfaceInfo {
    std::string displayName;
    std::string type;
    std::string bsdName;
};

// Every interface but loopback, in the kernel's index order.
std::vector<NetworkInterfaceInfo> listNetworkInterfaces();

// The interface of the default route: the IPv6 one when there is an IPv6 default route, else the
// IPv4 one; empty when there is neither.
std::string primaryInterfaceName();

// The "nameserver" addresses of a resolver configuration file (read by `parseResolvConf`), in
// order, duplicates kept; none when the file cannot be read.
std::vector<std::string> readDnsServers(const std::string& resolvConfPath);

// The address of every interface that is up, keyed "<name>/ipv4" or "<name>/ipv6"; a later
// address of the same interface and family replaces an earlier one. None when the list cannot
// be read or holds nothing.
std::optional<std::map<std::string, std::string>> interfaceAddresses();

// How the machine reaches the network, one rule for the helper and the app: the last interface
// named `primary` decides; 1 (wired) when its kind is "Ethernet" or its display name holds
// "Ethernet" or "USB 10/100 LAN", 2 (Wi-Fi) when its display name holds "Wi-Fi", else 0 (unknown:
// no primary interface, none of that name, a mobile, PPP or tunnel link). Pure.
int netTypeOf(const std::string& primary, const std::vector<NetworkInterfaceInfo>& interfaces);
// The same of this machine: its primary interface among its interfaces.
int netType();

// Reachability of the internet: 0 none (no default route), 1 over a mobile (WWAN) link, 2 over
// any other link.
int reachabilityStatus();

} // namespace platform
