// The tun builder: what the tun-property readers call to set up the tun device. One
// implementation records the settings (TunBuilderCapture); the platform's applies them.
// Every call runs on the engine thread during tun set-up and returns true when the setting was
// accepted; a false makes the caller throw its named error. The builder keeps no reference to
// the arguments.
#pragma once

#include <string>

namespace kvproxy {

class TunBuilderBase {
public:
    virtual ~TunBuilderBase() = default;

    virtual bool tun_builder_add_address(const std::string& address, unsigned prefixLength, const std::string& gateway,
                                         bool ipv6, bool net30) = 0;
    virtual bool tun_builder_set_route_metric_default(int metric) = 0;
    // metric -1: none.
    virtual bool tun_builder_add_route(const std::string& address, unsigned prefixLength, int metric, bool ipv6) = 0;
    virtual bool tun_builder_exclude_route(const std::string& address, unsigned prefixLength, int metric,
                                           bool ipv6) = 0;
    // flags: the RedirectGatewayFlags word.
    virtual bool tun_builder_reroute_gw(bool ipv4, bool ipv6, unsigned flags) = 0;
    virtual bool tun_builder_set_layer(int layer) = 0;
    virtual bool tun_builder_add_dns_server(const std::string& address, bool ipv6) = 0;
    virtual bool tun_builder_add_search_domain(const std::string& domain) = 0;
    virtual bool tun_builder_set_adapter_domain_suffix(const std::string& name) = 0;
    virtual bool tun_builder_add_proxy_bypass(const std::string& host) = 0;
    virtual bool tun_builder_set_proxy_auto_config_url(const std::string& url) = 0;
    virtual bool tun_builder_set_proxy_http(const std::string& host, int port) = 0;
    virtual bool tun_builder_set_proxy_https(const std::string& host, int port) = 0;
    virtual bool tun_builder_add_wins_server(const std::string& address) = 0;
    virtual bool tun_builder_set_mtu(int mtu) = 0;
};

} // namespace kvproxy
