// The tun set-up's step lists: the device's addresses, its routes, the DNS and proxy settings,
// as iproute2 commands and store actions. The add list, in this order: link down; IPv4 address,
// link up with the MTU, the tunnel subnet's route; IPv6 address, link up, its route; the pushed
// routes; the exclude routes through the machine's default gateway; redirect-gateway (the relay
// server's bypass route, then the two halves of the address space); the IPv6 reject routes; DNS;
// proxy. The remove list: every route's deletion in the order the routes were added, link down,
// DNS reset, proxy restore. Addresses need no undo: they go with the device when it is closed.
#include "common/ip/IpAddr.h"
#include "tun/mac/InterfaceName.h"
#include "tun/mac/MacDNSWatchdog.h"
#include "tun/mac/MacGWInfo.h"
#include "tun/mac/PairedAction.h"
#include "tun/mac/ProxySettings.h"
#include "tun/mac/TunMacSetup.h"

namespace kvproxy::TunMac {

namespace {

RCPtr<Command> ipCommand(std::vector<std::string> words)
{
    words.insert(words.begin(), Setup::kIpProgram);
    return makeRc<Command>(std::move(words));
}

const std::string& checkedInterface(const std::string& iface)
{
    if (!isSafeInterfaceName(iface)) {
        throw Setup::tun_mac_setup("unusable interface name: " + iface);
    }
    return iface;
}

// A tunnel address's gateway as a router for routes: its canonical text, or empty when the
// settings carry none ("UNSPEC" is what the address reader records for a missing gateway).
std::string routerText(const std::string& gateway, IP::Addr::Version version)
{
    if (gateway.empty() || gateway == "UNSPEC") {
        return std::string();
    }
    return IP::Addr::fromString(gateway, "gateway", version).toString();
}

} // namespace

std::pair<RCPtr<Command>, RCPtr<Command>> Setup::addRouteCommand(const std::string& address, unsigned prefixLength,
                                                                 const std::string& gateway, const std::string& iface,
                                                                 unsigned flags)
{
    const bool ipv6 = flags & ROUTE_IPV6;
    const IP::Addr::Version version = ipv6 ? IP::Addr::V6 : IP::Addr::V4;
    const IP::Addr parsed = IP::Addr::fromString(address, "route", version);
    const IP::Addr network = parsed.network(IP::Addr::netmaskFromPrefixLen(version, prefixLength));
    std::vector<std::string> words{ipv6 ? "-6" : "-4", "route", "add"};
    if (flags & ROUTE_REJECT) {
        // The kernel answers such packets with "unreachable"; no next hop is involved.
        words.push_back("unreachable");
        words.push_back(network.toString() + "/" + std::to_string(prefixLength));
    } else if ((flags & ROUTE_IFACE) && !iface.empty()) {
        words.insert(words.end(),
                     {network.toString() + "/" + std::to_string(prefixLength), "dev", checkedInterface(iface)});
    } else {
        words.push_back(network.toString() + "/" + std::to_string(prefixLength));
        if (!gateway.empty()) {
            words.insert(words.end(), {"via", IP::Addr::fromString(gateway, "gateway", version).toString()});
        }
        if (!iface.empty()) {
            words.insert(words.end(), {"dev", checkedInterface(iface)});
        }
    }
    std::vector<std::string> deleteWords = words;
    deleteWords[2] = "del";
    return {ipCommand(std::move(words)), ipCommand(std::move(deleteWords))};
}

void Setup::addDelRoute(const std::string& address, unsigned prefixLength, const std::string& gateway,
                        const std::string& iface, unsigned flags, ActionList& add, ActionList& remove)
{
    const auto [addCommand, deleteCommand] = addRouteCommand(address, prefixLength, gateway, iface, flags);
    const PairedAction pair = pairActions(addCommand, deleteCommand);
    add.add(pair.change);
    remove.add(pair.undo);
}

void Setup::tunConfig(const std::string& iface, const TunBuilderCapture& settings, ActionList& add, ActionList& remove,
                      std::ostream& log)
{
    checkedInterface(iface);
    const MacGWInfo gateway(*m_store);
    const TunBuilderCapture::Route* local4 = settings.m_tunnelAddressIndexIpv4 >= 0
                                                 ? &settings.m_tunnelAddresses.at(settings.m_tunnelAddressIndexIpv4)
                                                 : nullptr;
    const TunBuilderCapture::Route* local6 = settings.m_tunnelAddressIndexIpv6 >= 0
                                                 ? &settings.m_tunnelAddresses.at(settings.m_tunnelAddressIndexIpv6)
                                                 : nullptr;
    const std::string router4 = local4 != nullptr ? routerText(local4->m_gateway, IP::Addr::V4) : std::string();
    const std::string router6 = local6 != nullptr ? routerText(local6->m_gateway, IP::Addr::V6) : std::string();

    const ActionPtr linkDown = ipCommand({"link", "set", "dev", iface, "down"});
    add.add(linkDown);

    if (local4 != nullptr) {
        const IP::Addr address = IP::Addr::fromString(local4->m_address, "ifconfig", IP::Addr::V4);
        IP::Addr::netmaskFromPrefixLen(IP::Addr::V4, local4->m_prefixLength); // throws on a bad prefix
        // The subnet's route is added (and removed) as a route of its own below, as on every
        // other platform, so the kernel must not add one with the address.
        add.add(ipCommand({"-4", "addr", "add", address.toString() + "/" + std::to_string(local4->m_prefixLength),
                           "dev", iface, "noprefixroute"}));
        add.add(ipCommand({"link", "set", "dev", iface, "mtu", std::to_string(settings.m_mtu), "up"}));
        addDelRoute(address.toString(), local4->m_prefixLength, std::string(), iface, ROUTE_IFACE, add, remove);
    }
    if (local6 != nullptr && !settings.m_blockIpv6) {
        const IP::Addr address = IP::Addr::fromString(local6->m_address, "ifconfig-ipv6", IP::Addr::V6);
        IP::Addr::netmaskFromPrefixLen(IP::Addr::V6, local6->m_prefixLength);
        add.add(ipCommand({"-6", "addr", "add", address.toString() + "/" + std::to_string(local6->m_prefixLength),
                           "dev", iface, "noprefixroute"}));
        add.add(ipCommand({"link", "set", "dev", iface, "up"}));
        addDelRoute(address.toString(), local6->m_prefixLength, std::string(), iface, ROUTE_IPV6 | ROUTE_IFACE, add,
                    remove);
    }

    for (const TunBuilderCapture::Route& route : settings.m_addRoutes) {
        if (route.m_ipv6) {
            if (settings.m_blockIpv6) {
                continue;
            }
            if (local6 == nullptr) {
                log << "ERROR: IPv6 route pushed without IPv6 ifconfig" << std::endl;
                continue;
            }
            addDelRoute(route.m_address, route.m_prefixLength, router6, iface, ROUTE_IPV6 | ROUTE_IFACE, add, remove);
        } else if (!router4.empty()) {
            addDelRoute(route.m_address, route.m_prefixLength, router4, iface, 0, add, remove);
        } else {
            log << "ERROR: IPv4 route pushed without IPv4 ifconfig and/or route-gateway" << std::endl;
        }
    }

    for (const TunBuilderCapture::Route& route : settings.m_excludeRoutes) {
        if (route.m_ipv6) {
            if (settings.m_blockIpv6) {
                continue;
            }
            if (gateway.ipv6.defined()) {
                addDelRoute(route.m_address, route.m_prefixLength, gateway.ipv6.router.toString(), gateway.ipv6.iface,
                            ROUTE_IPV6 | ROUTE_IFACE_HINT, add, remove);
            } else {
                log << "NOTE: cannot determine gateway for exclude IPv6 routes" << std::endl;
            }
        } else if (gateway.ipv4.defined()) {
            addDelRoute(route.m_address, route.m_prefixLength, gateway.ipv4.router.toString(), gateway.ipv4.iface, 0,
                        add, remove);
        } else {
            log << "NOTE: cannot determine gateway for exclude IPv4 routes" << std::endl;
        }
    }

    // Flag value 4 is redirect-gateway's "local": the server is on the local network, no bypass.
    const bool localServer = settings.m_rerouteGw.m_flags & 4;
    const std::string& remote = settings.m_remoteAddress.m_address;
    if (settings.m_rerouteGw.m_ipv4) {
        if (!gateway.ipv4.defined()) {
            log << "ERROR: cannot detect IPv4 default gateway" << std::endl;
        } else if (!remote.empty() && !settings.m_remoteAddress.m_ipv6 && !localServer) {
            addDelRoute(remote, 32, gateway.ipv4.router.toString(), gateway.ipv4.iface, 0, add, remove);
        }
        if (router4.empty()) {
            log << "ERROR: IPv4 redirect-gateway without IPv4 ifconfig and/or route-gateway" << std::endl;
        } else {
            addDelRoute("0.0.0.0", 1, router4, iface, 0, add, remove);
            addDelRoute("128.0.0.0", 1, router4, iface, 0, add, remove);
        }
    }
    if (settings.m_rerouteGw.m_ipv6 && !settings.m_blockIpv6) {
        if (!gateway.ipv6.defined()) {
            log << "ERROR: cannot detect IPv6 default gateway" << std::endl;
        } else if (!remote.empty() && settings.m_remoteAddress.m_ipv6 && !localServer) {
            addDelRoute(remote, 128, gateway.ipv6.router.toString(), gateway.ipv6.iface, ROUTE_IPV6 | ROUTE_IFACE_HINT,
                        add, remove);
        }
        addDelRoute("::", 1, router6, iface, ROUTE_IPV6 | ROUTE_IFACE, add, remove);
        addDelRoute("8000::", 1, router6, iface, ROUTE_IPV6 | ROUTE_IFACE, add, remove);
    }
    if (settings.m_blockIpv6) {
        // Global unicast and unique-local IPv6 would otherwise leave outside the tunnel.
        const unsigned reject = ROUTE_IPV6 | ROUTE_IFACE_HINT | ROUTE_REJECT;
        addDelRoute("2000::", 4, "::1", "lo", reject, add, remove);
        addDelRoute("3000::", 4, "::1", "lo", reject, add, remove);
        addDelRoute("fc00::", 7, "::1", "lo", reject, add, remove);
    }

    remove.add(linkDown);

    const RCPtr<MacDNSWatchdog> dns = makeRc<MacDNSWatchdog>(m_store);
    add.add(
        makeRc<MacDNSWatchdog::DNSAction>(dns, MacDNS::Config::fromCapture(settings), MacDNSWatchdog::FLUSH_RECONFIG));
    remove.add(makeRc<MacDNSWatchdog::DNSAction>(dns, RCPtr<MacDNS::Config>(), MacDNSWatchdog::FLUSH_RECONFIG));

    if (!settings.m_proxyAutoConfigUrl.empty()) {
        const RCPtr<ProxySettings> proxy =
            makeRc<MacProxySettings>(m_store, "DazeVIREravuru", settings.m_proxyAutoConfigUrl);
        add.add(makeRc<ProxySettings::ProxyAction>(proxy, false));
        remove.add(makeRc<ProxySettings::ProxyAction>(proxy, true));
    }
}

} // namespace kvproxy::TunMac
