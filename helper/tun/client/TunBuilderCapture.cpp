// Recording of tun settings and their text forms for the log.
#include "tun/client/TunBuilderCapture.h"

#include <functional>

namespace kvproxy {

namespace {

template <typename Item>
void renderList(std::ostream& out, const std::string& title, const std::vector<Item>& list,
                const std::function<std::string(const Item&)>& text)
{
    out << title << ":" << std::endl;
    for (const Item& item : list) {
        out << "  " << text(item) << std::endl;
    }
}

std::string plainText(const std::string& text)
{
    return text;
}

} // namespace

bool TunBuilderCapture::tun_builder_add_address(const std::string& address, unsigned prefixLength,
                                                const std::string& gateway, bool ipv6, bool net30)
{
    m_tunnelAddresses.push_back(Route{address, prefixLength, -1, gateway, ipv6, net30});
    return true;
}

bool TunBuilderCapture::tun_builder_set_route_metric_default(int metric)
{
    m_routeMetricDefault = metric;
    return true;
}

bool TunBuilderCapture::tun_builder_add_route(const std::string& address, unsigned prefixLength, int metric, bool ipv6)
{
    m_addRoutes.push_back(Route{address, prefixLength, metric, "", ipv6, false});
    return true;
}

bool TunBuilderCapture::tun_builder_exclude_route(const std::string& address, unsigned prefixLength, int metric,
                                                  bool ipv6)
{
    m_excludeRoutes.push_back(Route{address, prefixLength, metric, "", ipv6, false});
    return true;
}

bool TunBuilderCapture::tun_builder_reroute_gw(bool ipv4, bool ipv6, unsigned flags)
{
    m_rerouteGw = RerouteGateway{ipv4, ipv6, flags};
    return true;
}

bool TunBuilderCapture::tun_builder_set_layer(int layer)
{
    m_layer = Layer::fromValue(layer);
    return true;
}

bool TunBuilderCapture::tun_builder_add_dns_server(const std::string& address, bool ipv6)
{
    m_dnsServers.push_back(DnsServerEntry{address, ipv6});
    return true;
}

bool TunBuilderCapture::tun_builder_add_search_domain(const std::string& domain)
{
    m_searchDomains.push_back(domain);
    return true;
}

bool TunBuilderCapture::tun_builder_set_adapter_domain_suffix(const std::string& name)
{
    m_adapterDomainSuffix = name;
    return true;
}

bool TunBuilderCapture::tun_builder_add_proxy_bypass(const std::string& host)
{
    m_proxyBypass.push_back(host);
    return true;
}

bool TunBuilderCapture::tun_builder_set_proxy_auto_config_url(const std::string& url)
{
    m_proxyAutoConfigUrl = url;
    return true;
}

bool TunBuilderCapture::tun_builder_set_proxy_http(const std::string& host, int port)
{
    m_httpProxy = ProxyHostPort{host, port};
    return true;
}

bool TunBuilderCapture::tun_builder_set_proxy_https(const std::string& host, int port)
{
    m_httpsProxy = ProxyHostPort{host, port};
    return true;
}

bool TunBuilderCapture::tun_builder_add_wins_server(const std::string& address)
{
    m_winsServers.push_back(address);
    return true;
}

bool TunBuilderCapture::tun_builder_set_mtu(int mtu)
{
    m_mtu = mtu;
    return true;
}

std::string TunBuilderCapture::routeToString(const Route& route)
{
    std::string out = route.m_address + "/" + std::to_string(route.m_prefixLength);
    if (!route.m_gateway.empty()) {
        out += " -> " + route.m_gateway;
    }
    if (route.m_metric >= 0) {
        out += " [METRIC=" + std::to_string(route.m_metric) + "]";
    }
    if (route.m_ipv6) {
        out += " [IPv6]";
    }
    if (route.m_net30) {
        out += " [net30]";
    }
    return out;
}

std::string TunBuilderCapture::rerouteGatewayToString(const RerouteGateway& reroute)
{
    return std::string("IPv4=") + (reroute.m_ipv4 ? "1" : "0") + " IPv6=" + (reroute.m_ipv6 ? "1" : "0") +
           " flags=" + std::to_string(reroute.m_flags);
}

std::string TunBuilderCapture::proxyHostPortToString(const ProxyHostPort& proxy)
{
    return proxy.m_host + " " + std::to_string(proxy.m_port);
}

void TunBuilderCapture::renderAddressList(std::ostream& out, const std::string& title, const std::vector<Route>& list)
{
    renderList<Route>(out, title, list, routeToString);
}

void TunBuilderCapture::renderRouteList(std::ostream& out, const std::string& title, const std::vector<Route>& list)
{
    renderList<Route>(out, title, list, routeToString);
}

void TunBuilderCapture::renderDnsServerList(std::ostream& out, const std::string& title,
                                            const std::vector<DnsServerEntry>& list)
{
    renderList<DnsServerEntry>(out, title, list, [](const DnsServerEntry& entry) {
        return entry.m_address + (entry.m_ipv6 ? " [IPv6]" : "");
    });
}

void TunBuilderCapture::renderSearchDomainList(std::ostream& out, const std::string& title,
                                               const std::vector<std::string>& list)
{
    renderList<std::string>(out, title, list, plainText);
}

void TunBuilderCapture::renderProxyBypassList(std::ostream& out, const std::string& title,
                                              const std::vector<std::string>& list)
{
    renderList<std::string>(out, title, list, plainText);
}

void TunBuilderCapture::renderWinsServerList(std::ostream& out, const std::string& title,
                                             const std::vector<std::string>& list)
{
    renderList<std::string>(out, title, list, plainText);
}

} // namespace kvproxy
