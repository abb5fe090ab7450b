// Turns the tun settings of a connection (an option list) into tun builder calls: interface
// addresses, routes, redirect flags, MTU, DNS, DHCP and proxy options. Runs on the engine thread
// during tun set-up. Operations that take `quiet` catch and log (unless quiet) per-directive
// errors and go on; the others throw and abandon the set-up.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/Exception.h"
#include "common/ip/AddrList.h"
#include "common/ip/IpAddr.h"
#include "common/options/OptionList.h"
#include "tun/client/Layer.h"
#include "tun/client/TunBuilderBase.h"

namespace kvproxy {

class TunProp {
public:
    KV_DEFINE_EXCEPTION(tun_prop_error);
    KV_DEFINE_EXCEPTION(tun_prop_route_error);
    KV_DEFINE_EXCEPTION(tun_prop_dhcp_option_error);

    // What set-up learned, for the tun layer.
    struct State {
        std::string m_ifaceName; // the device's name once it is open
        IP::Addr m_vpnIp4Addr;
        IP::Addr m_vpnIp4Gw;
        IP::Addr m_vpnIp6Addr;
        IP::Addr m_vpnIp6Gw;
        int m_mtu = 0;
        bool m_tunPrefix = false; // every packet on the device carries the 4-byte family prefix
    };

    // The tun properties the engine asks for, beside the options.
    struct Config {
        std::string m_sessionName;
        int m_mtu = 0;
        int m_mtuCeiling = 0; // bound of a "tun-mtu" option
        Layer m_layer{Layer::OSI_LAYER_3};
    };

    // One relay server of the tun configuration with the addresses its name resolved to.
    struct ServerEntry {
        std::optional<IP::AddrList> m_resolvedAddresses;
    };
    using ServerList = std::vector<ServerEntry>;

    enum IfconfigBits : unsigned { IFCONFIG_IPV4 = 1, IFCONFIG_IPV6 = 2 };
    enum DhcpBits : unsigned { DHCP_DNS_SERVER_ADDED = 1 };

    // Turns the options into builder calls, in this order: addresses, default route metric,
    // routes, redirect-gateway, DHCP options, remote address, layer, MTU, session name. Throws
    // tun_prop_error (and the option and address errors of the readers) when the tunnel cannot be
    // described: no address, or a builder that refuses a setting. `state` may be null.
    static void configure(TunBuilderBase& builder, State* state, const IP::Addr& serverAddress, const Config& config,
                          const OptionList& options, bool quiet);

    // Applies "topology", "ifconfig" and "ifconfig-ipv6"; returns IfconfigBits of what was applied.
    static unsigned tunIfconfig(TunBuilderBase& builder, State* state, const OptionList& options);
    // The "route-gateway" address; UNSPEC when absent.
    static IP::Addr routeGateway(const OptionList& options);

    static void addRouteMetricDefault(TunBuilderBase& builder, const OptionList& options, bool quiet);
    // Excludes every resolved server address other than the one in use from the tunnel.
    static void addRemoteBypassRoute(TunBuilderBase& builder, const ServerList& servers, const IP::Addr& serverAddress,
                                     bool quiet);
    static IP::AddrList remoteAddressList(const ServerList& servers);
    // "route" (when an IPv4 address was applied) and "route-ipv6" (when an IPv6 one was).
    static void addRoutes(TunBuilderBase& builder, const OptionList& options, unsigned ifconfigBits, bool quiet);
    static void addRoute(TunBuilderBase& builder, bool add, const IP::Addr& address, unsigned prefixLength, int metric,
                         bool ipv6);
    // True: through the tunnel ("vpn_gateway" or no word); false: excluded ("net_gateway").
    static bool routeTarget(const Option& option, size_t index);

    static void setMtu(TunBuilderBase& builder, State* state, const OptionList& options, int defaultMtu, int maxMtu);

    // "dns" and "dhcp-option"; returns DhcpBits.
    static unsigned addDhcpOptions(TunBuilderBase& builder, const OptionList& options, bool quiet);
    static void addGoogleDnsFallback(TunBuilderBase& builder);
};

} // namespace kvproxy
