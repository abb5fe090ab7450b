// Divert action of an IPv4 destination, for the flows the five-tuple rules do not settle. Looked
// for in this order: addresses learned from DNS answers, single hosts, networks (longest prefix),
// the geoip country, the default action. Every answer found below the single-host level is kept as
// a single-host entry, so each destination is worked out once.
//
// Engine thread only; no lock. The divert RPC receiver's callback runs there too.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "divert/MmdbAdapter.h"
#include "divert/rpcDivertManager.h"

namespace kvproxy {

class RouteManager {
public:
    using Clock = std::function<uint32_t()>; // whole seconds of the system clock

    // DNS-learned entries are swept once the cache holds this many, dropping those older than
    // kDnsEntryLifetime seconds; the next sweep waits until the cache has doubled from what
    // remained.
    static constexpr size_t kDnsSweepSize = 3001;
    static constexpr uint32_t kDnsEntryLifetime = 600;

    // The tun device's gateway and mask as configured (network byte order); 0 when not set.
    struct TunSubnet {
        uint32_t gateway = 0;
        uint32_t mask = 0;
    };

    // Empty tables, then the tun subnet (the given gateway and mask, or 10.10.10.1/24 when either
    // is 0) answers "tunnel".
    explicit RouteManager(TunSubnet tunSubnet, Clock clock = nullptr);

    // `route` is "a.b.c.d", "a.b.c.d/len" or "a.b.c.d:mask". A text that is no route (an address
    // that does not parse, a prefix length above 32) is not added: false, with the reason in
    // `reason` when one is given.
    bool addRoute(const std::string& route, const std::string& action, std::string* reason = nullptr);
    std::string lookUpRoute(uint32_t address);
    void addDnsRoute(uint32_t address, const std::string& action);
    void addHostRoute(uint32_t address, const std::string& action);
    void setDefaultAction(const std::string& action) { m_defaultAction = action; }
    void addGeoipRoute(const std::string& country, const std::string& action) { m_geoip[country] = action; }
    void openMmdb(const std::string& path);
    // Starts the process-wide divert RPC receiver on `endpoint`, its black routes going to this
    // manager.
    void startDivertRpc(const std::shared_ptr<boost::asio::io_context>& loop,
                        const RpcDivertManager::Endpoint& endpoint);
    // Empties the network and host tables, drops the geoip adapter, stops the divert RPC receiver.
    void clear();

    size_t dnsCacheSize() const;

private:
    struct ParsedRoute {
        uint32_t address = 0;
        uint32_t mask = 0xFFFFFFFF;
    };
    static std::optional<ParsedRoute> parseRoute(const std::string& text, std::string& reason);
    std::string lookUpNetwork(uint32_t address);

    // Keyed by { network value, mask }: networks that share a value but differ in length all stand.
    std::map<std::pair<uint32_t, uint32_t>, std::string> m_networks;
    std::map<uint32_t, std::string> m_hosts;
    std::map<uint32_t, std::pair<uint32_t, std::string>> m_dnsLearned;
    size_t m_nextDnsSweep = kDnsSweepSize;
    std::string m_defaultAction;
    std::shared_ptr<MmdbAdapter> m_mmdb;
    std::map<std::string, std::string> m_geoip;
    Clock m_clock;
    // The divert RPC receiver outlives route managers; its callback checks this token first.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace kvproxy
