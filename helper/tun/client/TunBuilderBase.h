// The tun builder: what the tun-property readers call to set up the tun device. One
// implementation records the settings (TunBuilderCapture); the platform's applies them.
// Every call runs on the engine thread during tun set-up and returns true when the setting was
// accepted; a false makes the caller throw its named error. The builder keeps no reference to
// the arguments.
#pragma once

#include <string>
#include <vector>

namespace kvproxy {

class TunBuilderBase {
public:
    virtual ~TunBuilderBase() = default;

    // Starts a new set of settings; false when the builder cannot take one.
    virtual bool tun_builder_begin() = 0;
    // The relay server the tunnel leads to.
    virtual bool tun_builder_set_remote_address(const std::string& address, bool ipv6) = 0;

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
    virtual bool tun_builder_set_session_name(const std::string& name) = 0;
    virtual bool tun_builder_set_block_ipv6(bool block) = 0;

    // Opens the device with the settings given so far; its descriptor, or -1 on failure.
    virtual int tun_builder_establish() = 0;
    // Whether the settings may be kept for a later connection.
    virtual bool tun_builder_persist() = 0;
    // The local networks of one family that must stay outside the tunnel.
    virtual std::vector<std::string> tun_builder_local_networks(bool ipv6) = 0;
    // Takes the device down; `disconnect` says the connection ended for good.
    virtual void tun_builder_teardown(bool disconnect) = 0;
};

} // namespace kvproxy
