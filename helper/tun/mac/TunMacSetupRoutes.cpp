// The tun set-up's step lists: the device's addresses, its routes, the DNS and proxy settings,
// as netlink changes (shown in ip(8) notation in the set-up log) and store actions. The add list,
// in this order: link down; IPv4 address, link up with the MTU, the tunnel subnet's route; IPv6
// address, link up, its route; the pushed routes; the exclude routes through the machine's default
// gateway; redirect-gateway (the relay server's bypass route, then the two halves of the address
// space); the IPv6 reject routes; DNS; proxy. The remove list: every route's deletion in the order
// the routes were added, link down, DNS reset, proxy restore. Addresses need no undo: they go with
// the device when it is closed, and so do its routes when the process is killed; the routes through
// the machine's own interfaces are written down in the store's change journal first, for the next
// run to take back after a kill. A route the table holds already is kept and never deleted here.
#include <sys/socket.h>

#include "common/ip/IpAddr.h"
#include "platform/netif/InterfaceConfig.h"
#include "tun/mac/InterfaceAction.h"
#include "tun/mac/InterfaceName.h"
#include "tun/mac/MacDNSWatchdog.h"
#include "tun/mac/MacGWInfo.h"
#include "tun/mac/PairedAction.h"
#include "tun/mac/ProxySettings.h"
#include "tun/mac/RouteActions.h"
#include "tun/mac/TunMacSetup.h"

namespace kvproxy::TunMac {

namespace {

ActionPtr linkAction(const std::string& iface, bool up, uint32_t mtu)
{
    std::string text = "netlink: link set dev " + iface;
    if (mtu != 0) {
        text += " mtu " + std::to_string(mtu);
    }
    text += up ? " up" : " down";
    return makeRc<InterfaceAction>(text, [iface, up, mtu] { return platform::setLinkState(iface, up, mtu); });
}

ActionPtr addressAction(const IP::Addr& address, unsigned prefixLength, const std::string& iface)
{
    platform::AddressChange change;
    change.family = (address.version() == IP::Addr::V6) ? AF_INET6 : AF_INET;
    change.interfaceName = iface;
    change.address = address.toString();
    change.prefixLength = prefixLength;
    // The subnet's route is added (and removed) as a route of its own, as on every other
    // platform, so the kernel must not add one with the address.
    change.noPrefixRoute = true;
    const std::string text = std::string("netlink: ") + ((address.version() == IP::Addr::V6) ? "-6" : "-4") +
                             " addr add " + change.address + "/" + std::to_string(prefixLength) + " dev " + iface +
                             " noprefixroute";
    return makeRc<InterfaceAction>(
        text, [change] { return platform::changeAddress(true, change); }, change.family, iface);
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

std::pair<ActionPtr, ActionPtr> Setup::addRouteActions(const std::string& address, unsigned prefixLength,
                                                       const std::string& gateway, const std::string& iface,
                                                       unsigned flags, platform::ChangeJournal* journal)
{
    const bool ipv6 = flags & ROUTE_IPV6;
    const IP::Addr::Version version = ipv6 ? IP::Addr::V6 : IP::Addr::V4;
    const IP::Addr parsed = IP::Addr::fromString(address, "route", version);
    const IP::Addr network = parsed.network(IP::Addr::netmaskFromPrefixLen(version, prefixLength));
    platform::RouteChange change;
    change.family = ipv6 ? AF_INET6 : AF_INET;
    change.destination = network.toString();
    change.prefixLength = prefixLength;
    std::string words = network.toString() + "/" + std::to_string(prefixLength);
    if (flags & ROUTE_REJECT) {
        // The kernel answers such packets with "unreachable"; no next hop is involved.
        change.unreachable = true;
        words = "unreachable " + words;
    } else if ((flags & ROUTE_IFACE) && !iface.empty()) {
        change.interfaceName = checkedInterface(iface);
    } else {
        if (!gateway.empty()) {
            change.gateway = IP::Addr::fromString(gateway, "gateway", version).toString();
        }
        if (!iface.empty()) {
            change.interfaceName = checkedInterface(iface);
        }
    }
    if (!change.gateway.empty()) {
        words += " via " + change.gateway;
    }
    if (!change.interfaceName.empty()) {
        words += " dev " + change.interfaceName;
    }
    return makeRouteActions(change, words, journal);
}

void Setup::addDelRoute(const std::string& address, unsigned prefixLength, const std::string& gateway,
                        const std::string& iface, unsigned flags, ActionList& add, ActionList& remove,
                        platform::ChangeJournal* journal)
{
    const auto [addAction, deleteAction] = addRouteActions(address, prefixLength, gateway, iface, flags, journal);
    const PairedAction pair = pairActions(addAction, deleteAction);
    add.add(pair.change);
    remove.add(pair.undo);
}

void Setup::tunConfig(const std::string& iface, const TunBuilderCapture& settings, ActionList& add, ActionList& remove,
                      std::ostream& log)
{
    checkedInterface(iface);
    const MacGWInfo gateway(*m_store);
    // Routes through the machine's own interfaces (and the reject routes) outlive a process that
    // is killed, unlike those through the tun device, which go with it: they are written down
    // before they are added, so the next run can take them back.
    platform::ChangeJournal* const outlives = m_store->changeJournal();
    const TunBuilderCapture::Route* local4 = settings.m_tunnelAddressIndexIpv4 >= 0
                                                 ? &settings.m_tunnelAddresses.at(settings.m_tunnelAddressIndexIpv4)
                                                 : nullptr;
    const TunBuilderCapture::Route* local6 = settings.m_tunnelAddressIndexIpv6 >= 0
                                                 ? &settings.m_tunnelAddresses.at(settings.m_tunnelAddressIndexIpv6)
                                                 : nullptr;
    const std::string router4 = local4 != nullptr ? routerText(local4->m_gateway, IP::Addr::V4) : std::string();
    const std::string router6 = local6 != nullptr ? routerText(local6->m_gateway, IP::Addr::V6) : std::string();

    const ActionPtr linkDown = linkAction(iface, false, 0);
    add.add(linkDown);

    if (local4 != nullptr) {
        const IP::Addr address = IP::Addr::fromString(local4->m_address, "ifconfig", IP::Addr::V4);
        IP::Addr::netmaskFromPrefixLen(IP::Addr::V4, local4->m_prefixLength); // throws on a bad prefix
        add.add(addressAction(address, local4->m_prefixLength, iface));
        add.add(linkAction(iface, true, static_cast<uint32_t>(settings.m_mtu)));
        addDelRoute(address.toString(), local4->m_prefixLength, std::string(), iface, ROUTE_IFACE, add, remove);
    }
    if (local6 != nullptr && !settings.m_blockIpv6) {
        const IP::Addr address = IP::Addr::fromString(local6->m_address, "ifconfig-ipv6", IP::Addr::V6);
        IP::Addr::netmaskFromPrefixLen(IP::Addr::V6, local6->m_prefixLength);
        add.add(addressAction(address, local6->m_prefixLength, iface));
        add.add(linkAction(iface, true, 0));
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
                            ROUTE_IPV6 | ROUTE_IFACE_HINT, add, remove, outlives);
            } else {
                log << "NOTE: cannot determine gateway for exclude IPv6 routes" << std::endl;
            }
        } else if (gateway.ipv4.defined()) {
            addDelRoute(route.m_address, route.m_prefixLength, gateway.ipv4.router.toString(), gateway.ipv4.iface, 0,
                        add, remove, outlives);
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
            addDelRoute(remote, 32, gateway.ipv4.router.toString(), gateway.ipv4.iface, 0, add, remove, outlives);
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
                        add, remove, outlives);
        }
        addDelRoute("::", 1, router6, iface, ROUTE_IPV6 | ROUTE_IFACE, add, remove);
        addDelRoute("8000::", 1, router6, iface, ROUTE_IPV6 | ROUTE_IFACE, add, remove);
    }
    if (settings.m_blockIpv6) {
        // Global unicast and unique-local IPv6 would otherwise leave outside the tunnel.
        const unsigned reject = ROUTE_IPV6 | ROUTE_IFACE_HINT | ROUTE_REJECT;
        addDelRoute("2000::", 4, "::1", "lo", reject, add, remove, outlives);
        addDelRoute("3000::", 4, "::1", "lo", reject, add, remove, outlives);
        addDelRoute("fc00::", 7, "::1", "lo", reject, add, remove, outlives);
    }

    remove.add(linkDown);

    const RCPtr<MacDNSWatchdog> dns = makeRc<MacDNSWatchdog>(m_store, m_resolver);
    const RCPtr<MacDNS::Config> dnsConfig = MacDNS::Config::fromCapture(settings);
    dnsConfig->interface_name = iface;
    add.add(makeRc<MacDNSWatchdog::DNSAction>(dns, dnsConfig, MacDNSWatchdog::FLUSH_RECONFIG));
    remove.add(makeRc<MacDNSWatchdog::DNSAction>(dns, RCPtr<MacDNS::Config>(), MacDNSWatchdog::FLUSH_RECONFIG));

    if (!settings.m_proxyAutoConfigUrl.empty()) {
        const RCPtr<ProxySettings> proxy =
            makeRc<MacProxySettings>(m_store, "DazeVIREravuru", settings.m_proxyAutoConfigUrl);
        add.add(makeRc<ProxySettings::ProxyAction>(proxy, false));
        remove.add(makeRc<ProxySettings::ProxyAction>(proxy, true));
    }
}

} // namespace kvproxy::TunMac
