// What the helper's shell asks the system about its networks (stateless; every call queries
// again): the interfaces in service order, the primary interface, the DNS servers, the network
// type (wired or Wi-Fi) and the primary interface's IPv4 address.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kvshell {

struct ServiceOrderEntry {
    std::string name;       // display name: "Wi-Fi", "Ethernet" or the interface name
    std::string ninterface; // "Ethernet", "IEEE80211", "WWAN" or "Other"
    std::string bsd;        // kernel name
};

class ObjTools {
public:
    static std::vector<ServiceOrderEntry> getNetworkServiceorder();
    // The primary (default-route) interface; empty when there is none.
    static std::string getCurrentBsdName();
    // The DNS servers in the resolver configuration, in order, duplicates kept.
    static std::vector<std::string> getAllSystemDns(const std::string& resolvConfPath);
    // 0 unknown, 1 wired, 2 Wi-Fi.
    static int getNetType();
    // "有线" for wired, "Wi-Fi" otherwise.
    static std::string getNetTypeString();
    // The primary interface's IPv4 address, "0.0.0.0" when there is none.
    static std::string getLocalIp();
    // The same; the flag changes nothing.
    static std::string getIPAddress(bool preferIpv4);
    // "<name>/ipv4" and "<name>/ipv6" of every interface that is up; none when there is nothing.
    static std::optional<std::map<std::string, std::string>> getIPAddresses();

    // The network type rule on given answers. Pure.
    static int netTypeFor(const std::string& primary, const std::vector<ServiceOrderEntry>& entries);
    // The IPv4 address of `primary` (or "en0" when empty) in `addresses`, else "0.0.0.0". Pure.
    static std::string ipv4Of(const std::string& primary,
                              const std::optional<std::map<std::string, std::string>>& addresses);
};

} // namespace kvshell
