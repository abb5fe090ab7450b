// Recording of tun settings and their text forms for the log.
#include "tun/client/TunBuilderCapture.h"

#include <functional>
#include <sstream>

namespace kvproxy {

namespace {

// Stores the tun settings it is given and turns the stored state into log text. Setters for lists
// append in call order, the others overwrite, so the last call counts; no device is touched.
// toString reads the fields back and passes each list through a small wrapper to renderList, which
// prints the title and then one indented line per item.
template <typename Item>
void renderList(std::ostream& out, const std::string& title, const std::vector<Item>& list,
                const std::function<std::string(const Item&)>& text)
{
    out << title << ":" << std::endl;
    for (const Item& item : list) {
        out << "  " << text(item) << std::endl;
    }
}

// Lets lists that are already text go through renderList, which needs a function from item to
// string.
std::string plainText(const std::string& text)
{
    return text;
}

} // namespace

// The index is taken before the push, so it is the position the new entry will get: an IPv4
// address given first gets 0, an IPv6 address after it gets 1. A second address of the same family
// moves the index on, and the earlier one stays in the list.
bool TunBuilderCapture::tun_builder_add_address(const std::string& address, unsigned prefixLength,
                                                const std::string& gateway, bool ipv6, bool net30)
{
    (ipv6 ? m_tunnelAddressIndexIpv6 : m_tunnelAddressIndexIpv4) = static_cast<int>(m_tunnelAddresses.size());
    // The metric is -1 because a tunnel address has none, which keeps it out of the text form.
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
    // The empty gateway and the false net30 make routeToString leave out both parts for a route.
    m_addRoutes.push_back(Route{address, prefixLength, metric, "", ipv6, false});
    return true;
}

bool TunBuilderCapture::tun_builder_exclude_route(const std::string& address, unsigned prefixLength, int metric,
                                                  bool ipv6)
{
    // Kept apart from the added routes and not compared with them, so the same network may stand
    // in both lists.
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
    // A number other than 0, 2 or 3 throws from fromValue instead of returning false, and m_layer
    // keeps its earlier value.
    m_layer = Layer::fromValue(layer);
    return true;
}

bool TunBuilderCapture::tun_builder_add_dns_server(const std::string& address, bool ipv6)
{
    // The flag is taken from the caller and not checked against the address text; the dump uses it
    // only for the "[IPv6]" label.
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
    // Replaces host and port together. An empty host makes the proxy undefined again, whatever the
    // port.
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

bool TunBuilderCapture::tun_builder_set_remote_address(const std::string& address, bool ipv6)
{
    m_remoteAddress = RemoteAddress{address, ipv6};
    return true;
}

bool TunBuilderCapture::tun_builder_set_session_name(const std::string& name)
{
    m_sessionName = name;
    return true;
}

bool TunBuilderCapture::tun_builder_set_block_ipv6(bool block)
{
    m_blockIpv6 = block;
    return true;
}

// The order of the lines is fixed here and does not depend on the order of the calls. Session
// name, layer, remote address, tunnel addresses, gateway, IPv6 block, routes, DNS servers and
// search domains are printed even when empty; the other settings appear only when set.
std::string TunBuilderCapture::toString() const
{
    std::ostringstream out;
    out << "Session Name: " << m_sessionName << std::endl;
    out << "Layer: " << m_layer.str() << std::endl;
    if (m_mtu != 0) {
        out << "MTU: " << m_mtu << std::endl;
    }
    out << "Remote Address: " << m_remoteAddress.m_address << (m_remoteAddress.m_ipv6 ? " [IPv6]" : "") << std::endl;
    renderAddressList(out, "Tunnel Addresses", m_tunnelAddresses);
    out << "Reroute Gateway: " << rerouteGatewayToString(m_rerouteGw) << std::endl;
    out << "Block IPv6: " << (m_blockIpv6 ? "yes" : "no") << std::endl;
    // Metric 0 counts as set, so the test is for negative values and not for zero.
    if (m_routeMetricDefault >= 0) {
        out << "Route Metric Default: " << m_routeMetricDefault << std::endl;
    }
    renderRouteList(out, "Add Routes", m_addRoutes);
    renderRouteList(out, "Exclude Routes", m_excludeRoutes);
    renderDnsServerList(out, "DNS Servers", m_dnsServers);
    renderSearchDomainList(out, "Search Domains", m_searchDomains);
    if (!m_adapterDomainSuffix.empty()) {
        out << "Adapter Domain Suffix: " << m_adapterDomainSuffix << std::endl;
    }
    if (!m_proxyBypass.empty()) {
        renderProxyBypassList(out, "Proxy Bypass", m_proxyBypass);
    }
    if (!m_proxyAutoConfigUrl.empty()) {
        out << "Proxy Auto Config URL: " << m_proxyAutoConfigUrl << std::endl;
    }
    if (m_httpProxy.defined()) {
        out << "HTTP Proxy: " << proxyHostPortToString(m_httpProxy) << std::endl;
    }
    if (m_httpsProxy.defined()) {
        out << "HTTPS Proxy: " << proxyHostPortToString(m_httpsProxy) << std::endl;
    }
    if (!m_winsServers.empty()) {
        renderWinsServerList(out, "WINS Servers", m_winsServers);
    }
    return out.str();
}

// The optional parts follow in a fixed order: gateway, metric, family, net30. An IPv6 route
// "fd00::" with prefix length 8 and metric 5 becomes "fd00::/8 [METRIC=5] [IPv6]"; metric 0 is
// printed, -1 is not.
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
    // The first literal is made a std::string because two character pointers cannot be added. The
    // flags are printed in decimal: 259 is 1 + 2 + 256, that is ENABLE, REROUTE_GW and IPV4.
    return std::string("IPv4=") + (reroute.m_ipv4 ? "1" : "0") + " IPv6=" + (reroute.m_ipv6 ? "1" : "0") +
           " flags=" + std::to_string(reroute.m_flags);
}

// Does not ask whether the proxy is defined; an empty one would give a space and "0". toString
// checks defined() first.
std::string TunBuilderCapture::proxyHostPortToString(const ProxyHostPort& proxy)
{
    return proxy.m_host + " " + std::to_string(proxy.m_port);
}

void TunBuilderCapture::renderAddressList(std::ostream& out, const std::string& title, const std::vector<Route>& list)
{
    // The item type is named explicitly because it cannot be deduced through std::function from a
    // plain function.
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
    // An empty list would still print its title, so toString skips this call when there are no
    // entries.
    renderList<std::string>(out, title, list, plainText);
}

void TunBuilderCapture::renderWinsServerList(std::ostream& out, const std::string& title,
                                             const std::vector<std::string>& list)
{
    renderList<std::string>(out, title, list, plainText);
}

} // namespace kvproxy
