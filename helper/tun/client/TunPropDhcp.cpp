// Name service and proxy settings: the "dns" directive and "dhcp-option" sub-types.
#include <functional>

#include "common/FarloLog.h"
#include "common/options/HostPort.h"
#include "common/options/SplitBySpace.h"
#include "tun/client/DnsOptions.h"
#include "tun/client/TunProp.h"

namespace kvproxy {

namespace {

// What the dhcp-option walk remembers until every option is read, so the proxy settings reach
// the builder in a fixed order whatever their order in the list.
struct ProxySettings {
    // An empty host means that proxy was not given; applyProxies then makes no call for it,
    // whatever the port holds.
    std::string m_httpHost;
    unsigned m_httpPort = 0;
    std::string m_httpsHost;
    unsigned m_httpsPort = 0;
    std::string m_autoConfigUrl;
};

// Turns a builder's false into an exception, so that one refusal ends the current option and
// reaches the catch blocks of addDhcpOptions, or its caller when raised for the "dns" directive.
void refuseUnless(bool accepted, const char* reason)
{
    if (!accepted) {
        throw TunProp::tun_prop_dhcp_option_error(reason);
    }
}

// Applies the search domains first, then the servers in the order of their container. The priority
// is not passed on, so the builder sees it only as the order of the calls.
unsigned applyDnsDirective(TunBuilderBase& builder, const DnsOptions& dns)
{
    unsigned bits = 0;
    for (const std::string& domain : dns.m_searchDomains) {
        refuseUnless(builder.tun_builder_add_search_domain(domain), "tun_builder_add_search_domain failed");
    }
    for (const auto& [priority, server] : dns.m_servers) {
        // Zero stands for no IPv4 address. An entry with both families makes two calls, IPv4
        // first; one with neither makes none and adds no bit.
        if (server.m_address4 != 0) {
            refuseUnless(builder.tun_builder_add_dns_server(IP::Addr::fromIPv4(server.m_address4).toString(), false),
                         "tun_builder_add_dns_server failed");
            // Set after the builder has accepted, so the bit means that a server really was added.
            bits |= TunProp::DHCP_DNS_SERVER_ADDED;
        }
        if (!server.m_address6.isZero()) {
            refuseUnless(builder.tun_builder_add_dns_server(IP::Addr::fromIPv6(server.m_address6).toString(), true),
                         "tun_builder_add_dns_server failed");
            bits |= TunProp::DHCP_DNS_SERVER_ADDED;
        }
    }
    return bits;
}

// Each word from index 2 on, split at blanks, one builder call per piece.
void forEachListedValue(const Option& option, const std::function<void(const std::string&)>& apply)
{
    // Word 0 is the directive and word 1 the sub-type, so three words guarantee at least one
    // value.
    option.minArgs(3);
    for (size_t i = 2; i < option.size(); ++i) {
        // Checked word by word inside the loop: when a later word is refused, the pieces of the
        // earlier ones have already been applied.
        option.validateArg(i, 256);
        for (const std::string& piece : splitBySpace(option.get(i))) {
            apply(piece);
        }
    }
}

// The port is checked before anything is remembered: a proxy with a bad port is not applied.
void rememberProxy(const Option& option, const char* title, std::string& host, unsigned& port)
{
    option.exactArgs(4);
    option.validateArg(2, 256);
    option.validateArg(3, 256);
    unsigned checked = 0;
    HostPort::validatePort(option.get(3), title, &checked);
    // Reached when the port is valid. A later option of the same type overwrites both values, so
    // the last valid one wins.
    host = option.get(2);
    port = checked;
}

// Returns the result bits this option adds; false in `known` when it is not applied here.
unsigned applyDhcpOption(TunBuilderBase& builder, const Option& option, bool dnsHasServers, bool dnsHasDomains,
                         ProxySettings& proxy, bool& known)
{
    option.minArgs(2);
    option.validateArg(1, 64);
    const std::string& type = option.get(1);
    // Assumed applied until the last branch says otherwise; an option that is recognised but bad
    // leaves by exception instead.
    known = true;
    // Servers from the "dns" directive take precedence: when it named some, this branch is passed
    // over and the option ends up as not known. The domain branch below works the same way with
    // search domains.
    if ((type == "DNS" || type == "DNS6") && !dnsHasServers) {
        option.exactArgs(3);
        option.validateArg(2, 256);
        const IP::Addr addr = IP::Addr::fromString(option.get(2), "dns-server-ip");
        // The family comes from the parsed address, not from the sub-type word, so "DNS" and
        // "DNS6" are handled alike.
        refuseUnless(builder.tun_builder_add_dns_server(addr.toString(), addr.isIPv6()),
                     "tun_builder_add_dns_server failed");
        return TunProp::DHCP_DNS_SERVER_ADDED;
    }
    if ((type == "DOMAIN" || type == "DOMAIN-SEARCH") && !dnsHasDomains) {
        forEachListedValue(option, [&](const std::string& domain) {
            refuseUnless(builder.tun_builder_add_search_domain(domain), "tun_builder_add_search_domain failed");
        });
    } else if (type == "ADAPTER_DOMAIN_SUFFIX") {
        option.exactArgs(3);
        option.validateArg(2, 256);
        refuseUnless(builder.tun_builder_set_adapter_domain_suffix(option.get(2)),
                     "tun_builder_set_adapter_domain_suffix");
    } else if (type == "PROXY_BYPASS") {
        forEachListedValue(option, [&](const std::string& host) {
            refuseUnless(builder.tun_builder_add_proxy_bypass(host), "tun_builder_add_proxy_bypass");
        });
    } else if (type == "PROXY_AUTO_CONFIG_URL") {
        option.exactArgs(3);
        option.validateArg(2, 256);
        // Kept for applyProxies, which runs after the walk; a repeated option replaces the earlier
        // URL.
        proxy.m_autoConfigUrl = option.get(2);
    } else if (type == "PROXY_HTTP") {
        rememberProxy(option, "PROXY_HTTP", proxy.m_httpHost, proxy.m_httpPort);
    } else if (type == "PROXY_HTTPS") {
        rememberProxy(option, "PROXY_HTTPS", proxy.m_httpsHost, proxy.m_httpsPort);
    } else if (type == "WINS") {
        option.exactArgs(3);
        option.validateArg(2, 256);
        const IP::Addr addr = IP::Addr::fromString(option.get(2), "wins-server-ip");
        // The WINS call takes no family argument, so an IPv6 address has to be stopped before it.
        if (!addr.isIPv4()) {
            throw TunProp::tun_prop_dhcp_option_error("WINS addresses must be IPv4");
        }
        refuseUnless(builder.tun_builder_add_wins_server(addr.toString()), "tun_builder_add_wins_server failed");
    } else {
        known = false;
    }
    // Only an accepted DNS server adds a bit; the other sub-types, applied or not, add nothing.
    return 0;
}

// Calls the builder for HTTP, then HTTPS, then the auto-config URL. A refusal throws at once, so
// the settings after it are not tried.
void applyProxies(TunBuilderBase& builder, const ProxySettings& proxy)
{
    if (!proxy.m_httpHost.empty()) {
        refuseUnless(builder.tun_builder_set_proxy_http(proxy.m_httpHost, static_cast<int>(proxy.m_httpPort)),
                     "tun_builder_set_proxy_http");
    }
    if (!proxy.m_httpsHost.empty()) {
        refuseUnless(builder.tun_builder_set_proxy_https(proxy.m_httpsHost, static_cast<int>(proxy.m_httpsPort)),
                     "tun_builder_set_proxy_https");
    }
    if (!proxy.m_autoConfigUrl.empty()) {
        refuseUnless(builder.tun_builder_set_proxy_auto_config_url(proxy.m_autoConfigUrl),
                     "tun_builder_set_proxy_auto_config_url");
    }
}

} // namespace

// Applies the "dns" directive first, because its servers and domains decide which dhcp-option
// entries still count. It then walks those entries in list order while proxy settings gather in
// one ProxySettings, and hands them over at the end.
unsigned TunProp::addDhcpOptions(TunBuilderBase& builder, const OptionList& options, bool quiet)
{
    const DnsOptions dns = DnsOptions::parse(options);
    // Outside the try blocks below: a refusal here leaves the function even when `quiet` is set,
    // unlike the errors of a single dhcp-option.
    unsigned bits = applyDnsDirective(builder, dns);
    const OptionList::IndexList* positions = options.getIndexPtr("dhcp-option");
    // With no dhcp-option there can be no proxy settings either, so nothing is skipped by
    // returning early.
    if (positions == nullptr || positions->empty()) {
        return bits;
    }
    ProxySettings proxy;
    for (unsigned position : *positions) {
        const Option& option = options[position];
        // One try per option, so a bad entry costs only itself. When applyDhcpOption throws,
        // `bits` keeps the value it had from the options before.
        try {
            bool known = true;
            bits |=
                applyDhcpOption(builder, option, !dns.m_servers.empty(), !dns.m_searchDomains.empty(), proxy, known);
            if (!known && !quiet) {
                KV_LOG_ERROR("Unknown pushed DHCP option: %s", option.render().c_str());
            }
        } catch (const std::exception& e) {
            if (!quiet) {
                KV_LOG_ERROR("exception parsing dhcp-option: %s:%s", option.render().c_str(), e.what());
            }
        }
    }
    // A separate try keeps a refused proxy from losing `bits`, which already records the DNS
    // servers added.
    try {
        applyProxies(builder, proxy);
    } catch (const std::exception& e) {
        if (!quiet) {
            KV_LOG_ERROR("exception setting dhcp-option for proxy: %s", e.what());
        }
    }
    return bits;
}

// Adds two fixed public resolvers and throws unless both are accepted. The second is not tried
// once the first is refused. No bit is returned, and neither addDhcpOptions nor configure calls
// this method.
void TunProp::addGoogleDnsFallback(TunBuilderBase& builder)
{
    const bool accepted =
        builder.tun_builder_add_dns_server("8.8.8.8", false) && builder.tun_builder_add_dns_server("8.8.4.4", false);
    refuseUnless(accepted, "tun_builder_add_dns_server failed for Google DNS");
}

} // namespace kvproxy
