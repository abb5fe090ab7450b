// A tun builder that accepts every setting and records it, so the tun layer can first run the
// property readers, log what they asked for, and apply it to the device afterwards.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tun/client/Layer.h"
#include "tun/client/TunBuilderBase.h"

namespace kvproxy {

// Holds tun settings in public fields, written by the overridden setters and read by toString and
// the static text helpers. The calls that concern a device have fixed answers: begin returns
// false, establish returns -1, and teardown does nothing. No method clears the fields, so the
// lists keep growing as long as the object lives, and a fresh set of settings needs a fresh
// object. The defaults of the fields mark what was not set, and the dump relies on them.
class TunBuilderCapture : public TunBuilderBase {
public:
    // Used for tunnel addresses as well as for added and excluded routes. The setters fill it by
    // position in braces, so the order of the fields matters: swapping the two flags at the end
    // would still compile and exchange their meaning.
    struct Route {
        std::string m_address;
        unsigned m_prefixLength = 0;
        int m_metric = -1;     // -1: none
        std::string m_gateway; // empty: none
        bool m_ipv6 = false;
        // Can become true only through tun_builder_add_address; both route setters store false.
        bool m_net30 = false;
    };
    struct DnsServerEntry {
        std::string m_address;
        bool m_ipv6 = false;
    };
    // Until tun_builder_reroute_gw is called, the dump shows "IPv4=0 IPv6=0 flags=0".
    struct RerouteGateway {
        bool m_ipv4 = false;
        bool m_ipv6 = false;
        unsigned m_flags = 0;
    };
    struct RemoteAddress {
        std::string m_address;
        bool m_ipv6 = false;
    };
    struct ProxyHostPort {
        std::string m_host;
        int m_port = 0;
        // The host alone decides: a proxy with a host and port 0 is defined and is printed with
        // that 0.
        bool defined() const { return !m_host.empty(); }
    };

    // TunBuilderBase
    bool tun_builder_begin() override { return false; }
    bool tun_builder_set_remote_address(const std::string& address, bool ipv6) override;
    bool tun_builder_add_address(const std::string& address, unsigned prefixLength, const std::string& gateway,
                                 bool ipv6, bool net30) override;
    bool tun_builder_set_route_metric_default(int metric) override;
    bool tun_builder_add_route(const std::string& address, unsigned prefixLength, int metric, bool ipv6) override;
    bool tun_builder_exclude_route(const std::string& address, unsigned prefixLength, int metric, bool ipv6) override;
    bool tun_builder_reroute_gw(bool ipv4, bool ipv6, unsigned flags) override;
    bool tun_builder_set_layer(int layer) override;
    bool tun_builder_add_dns_server(const std::string& address, bool ipv6) override;
    bool tun_builder_add_search_domain(const std::string& domain) override;
    bool tun_builder_set_adapter_domain_suffix(const std::string& name) override;
    bool tun_builder_add_proxy_bypass(const std::string& host) override;
    bool tun_builder_set_proxy_auto_config_url(const std::string& url) override;
    bool tun_builder_set_proxy_http(const std::string& host, int port) override;
    bool tun_builder_set_proxy_https(const std::string& host, int port) override;
    bool tun_builder_add_wins_server(const std::string& address) override;
    bool tun_builder_set_mtu(int mtu) override;
    bool tun_builder_set_session_name(const std::string& name) override;
    bool tun_builder_set_block_ipv6(bool block) override;
    // -1 is the interface's failure value, so a caller gets no descriptor from a recording.
    int tun_builder_establish() override { return -1; }
    bool tun_builder_persist() override { return true; }
    // A caller that asks for local networks while recording gets none, for either family.
    std::vector<std::string> tun_builder_local_networks(bool) override { return {}; }
    // The recorded fields stay, so the settings can still be read or logged afterwards.
    void tun_builder_teardown(bool) override {}

    // The settings dump for the log: one line per setting, lists under their titles.
    std::string toString() const;

    // Text forms: "10.10.10.2/30 -> 10.10.10.1 [net30]", "IPv4=1 IPv6=0 flags=259", "host 8080".
    static std::string routeToString(const Route& route);
    static std::string rerouteGatewayToString(const RerouteGateway& reroute);
    static std::string proxyHostPortToString(const ProxyHostPort& proxy);

    // "<title>:" then one "  <item>" line per item.
    static void renderAddressList(std::ostream& out, const std::string& title, const std::vector<Route>& list);
    static void renderRouteList(std::ostream& out, const std::string& title, const std::vector<Route>& list);
    static void renderDnsServerList(std::ostream& out, const std::string& title,
                                    const std::vector<DnsServerEntry>& list);
    static void renderSearchDomainList(std::ostream& out, const std::string& title,
                                       const std::vector<std::string>& list);
    static void renderProxyBypassList(std::ostream& out, const std::string& title,
                                      const std::vector<std::string>& list);
    static void renderWinsServerList(std::ostream& out, const std::string& title, const std::vector<std::string>& list);

    std::string m_sessionName;
    RemoteAddress m_remoteAddress;
    // In call order. The two indexes below point into this list, so removing or reordering entries
    // would make them wrong.
    std::vector<Route> m_tunnelAddresses;
    // Positions in m_tunnelAddresses of the last IPv4 and IPv6 tunnel address; -1: none.
    int m_tunnelAddressIndexIpv4 = -1;
    // An index stays right when the vector grows and moves its entries, which a pointer would not.
    // Compare it with -1 before using it.
    int m_tunnelAddressIndexIpv6 = -1;
    // Independent of m_rerouteGw: setting one does not change the other.
    bool m_blockIpv6 = false;
    std::vector<Route> m_addRoutes;
    std::vector<Route> m_excludeRoutes;
    std::vector<DnsServerEntry> m_dnsServers;
    std::vector<std::string> m_searchDomains;
    std::vector<std::string> m_proxyBypass;
    std::vector<std::string> m_winsServers;
    std::string m_adapterDomainSuffix;
    std::string m_proxyAutoConfigUrl;
    ProxyHostPort m_httpProxy;
    ProxyHostPort m_httpsProxy;
    RerouteGateway m_rerouteGw;
    // Starts at layer 3, unlike a default Layer, which is undefined; the dump therefore says
    // OSI_LAYER_3 when no layer was set.
    Layer m_layer{Layer::OSI_LAYER_3};
    // Negative means not set, since 0 is a metric that gets printed.
    int m_routeMetricDefault = -1;
    // 0 means no MTU was given, and the dump then leaves the line out.
    int m_mtu = 0;
};

} // namespace kvproxy
