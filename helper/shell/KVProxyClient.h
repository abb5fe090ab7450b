// The engine-side half of the engine bridge: owns one engine client, installs its event and log
// callbacks (which go on to the delegate, synchronously, on the raising thread), guards the
// client's initialised state, and is the engine's tun builder, forwarding each setting to the
// delegate.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/VpnClientBase.h"
#include "shell/KVVPNClientDelegate.h"
#include "tun/client/TunBuilderBase.h"

namespace kvshell {

// The dotted mask of a prefix length ("255.255.255.0" for 24); empty above 32.
std::string dottedMask(unsigned prefixLength);

class KVProxyClient : public kvproxy::TunBuilderBase {
public:
    KVProxyClient(std::weak_ptr<KVVPNClientDelegate> delegate, kvproxy::EngineOptions options);
    ~KVProxyClient() override = default;

    // Initialises the engine client once (its log line callback is this bridge's).
    void init();
    // Runs an engine on the calling thread; returns when it has stopped.
    int start(const std::string& startConfig);
    // The socket-protect function the bridge gives the engine at each start: the engine's sockets
    // that must not enter its own tunnel (control channels, the link detectors' probes) are bound
    // to the primary interface, as the relay and direct sockets are.
    static kvproxy::VpnClientBase::SocketCallback socketProtect();
    // Stops the running engine (whatever the initialised state).
    void disconnect();
    int pause();
    int resume(const std::string& address);
    bool startCn2(const std::string& divertConfig);
    void deInitial();
    kvproxy::ConnectInfo getConnectInfo();
    bool isInitialized() const;
    void setInitialized(bool initialized);

    // kvproxy::TunBuilderBase
    bool tun_builder_begin() override;
    bool tun_builder_set_remote_address(const std::string& address, bool ipv6) override;
    bool tun_builder_add_address(const std::string& address, unsigned prefixLength, const std::string& gateway,
                                 bool ipv6, bool net30) override;
    bool tun_builder_set_route_metric_default(int metric) override { return true; }
    bool tun_builder_add_route(const std::string& address, unsigned prefixLength, int metric, bool ipv6) override;
    bool tun_builder_exclude_route(const std::string& address, unsigned prefixLength, int metric, bool ipv6) override;
    bool tun_builder_reroute_gw(bool ipv4, bool ipv6, unsigned flags) override;
    bool tun_builder_set_layer(int layer) override { return true; }
    bool tun_builder_add_dns_server(const std::string& address, bool ipv6) override;
    bool tun_builder_add_search_domain(const std::string& domain) override;
    bool tun_builder_set_adapter_domain_suffix(const std::string& name) override { return true; }
    bool tun_builder_add_proxy_bypass(const std::string& host) override;
    bool tun_builder_set_proxy_auto_config_url(const std::string& url) override;
    bool tun_builder_set_proxy_http(const std::string& host, int port) override;
    bool tun_builder_set_proxy_https(const std::string& host, int port) override;
    bool tun_builder_add_wins_server(const std::string& address) override { return false; }
    bool tun_builder_set_mtu(int mtu) override;
    bool tun_builder_set_session_name(const std::string& name) override;
    // The flag is echoed: the bridge leaves IPv6 blocking to the delegate's settings.
    bool tun_builder_set_block_ipv6(bool block) override { return block; }
    int tun_builder_establish() override;
    bool tun_builder_persist() override { return true; }
    std::vector<std::string> tun_builder_local_networks(bool ipv6) override { return {}; }
    // The connection's end resets the delegate's settings.
    void tun_builder_teardown(bool disconnect) override;

private:
    void onEvent(kvproxy::UploadEvent& event);
    void onLog(const std::string& line);
    bool addRoute(const std::string& address, unsigned prefixLength, bool ipv6, bool exclude);

    std::shared_ptr<kvproxy::VpnClientBase> m_client;
    std::weak_ptr<KVVPNClientDelegate> m_delegate;
    mutable std::mutex m_mutex;
    bool m_initialized = false;
};

} // namespace kvshell
