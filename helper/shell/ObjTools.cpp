// System network queries of the shell.
#include "shell/ObjTools.h"

#include "platform/netif/SystemNetwork.h"

namespace kvshell {

// Answers the shell's network questions by passing them to the platform layer and reshaping what
// comes back. The public getters fetch fresh values and hand them to netTypeFor and ipv4Of, which
// work on their arguments alone and so can be tried with made-up input.
std::vector<ServiceOrderEntry> ObjTools::getNetworkServiceorder()
{
    std::vector<ServiceOrderEntry> entries;
    for (const platform::NetworkInterfaceInfo& info : platform::listNetworkInterfaces()) {
        entries.push_back(ServiceOrderEntry{info.displayName, info.type, info.bsdName});
    }
    return entries;
}

std::string ObjTools::getCurrentBsdName()
{
    return platform::primaryInterfaceName();
}

std::vector<std::string> ObjTools::getAllSystemDns(const std::string& resolvConfPath)
{
    return platform::readDnsServers(resolvConfPath);
}

int ObjTools::netTypeFor(const std::string& primary, const std::vector<ServiceOrderEntry>& entries)
{
    // The platform layer holds the rule: the app decides by the same one.
    std::vector<platform::NetworkInterfaceInfo> interfaces;
    for (const ServiceOrderEntry& entry : entries) {
        // The fields are filled by position, so this order has to mirror the one in
        // getNetworkServiceorder.
        interfaces.push_back(platform::NetworkInterfaceInfo{entry.name, entry.ninterface, entry.bsd});
    }
    return platform::netTypeOf(primary, interfaces);
}

int ObjTools::getNetType()
{
    // Two separate queries: the primary interface can change between them and then be absent from
    // the list.
    return netTypeFor(getCurrentBsdName(), getNetworkServiceorder());
}

std::string ObjTools::getNetTypeString()
{
    return getNetType() == 1 ? "有线" : "Wi-Fi";
}

std::string ObjTools::ipv4Of(const std::string& primary,
                             const std::optional<std::map<std::string, std::string>>& addresses)
{
    const std::string key = (primary.empty() ? std::string("en0") : primary) + "/ipv4";
    if (!addresses) {
        return "0.0.0.0";
    }
    auto it = addresses->find(key);
    return it == addresses->end() ? std::string("0.0.0.0") : it->second;
}

std::string ObjTools::getIPAddress(bool /*preferIpv4*/)
{
    return ipv4Of(getCurrentBsdName(), getIPAddresses());
}

std::string ObjTools::getLocalIp()
{
    return getIPAddress(true);
}

std::optional<std::map<std::string, std::string>> ObjTools::getIPAddresses()
{
    return platform::interfaceAddresses();
}

} // namespace kvshell
