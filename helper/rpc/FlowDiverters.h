// The two diverters that hand a TCP flow to a local service instead of its real destination: the
// HTTP filter's service (hosts in its domain set) and the CDN optimizer's local listener. Each
// points the flow's record at the service, marks it and makes it "local", and hands back a record
// of the real destination so that the service can later learn where the connection was meant to
// go (the gateway's local-port table). Callers offer a flow to the HTTP filter first and to the
// CDN optimizer only when the HTTP filter does not take it. Engine thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/EndPointAdapter.h"
#include "common/CdnOptimizerDiverterCfgMgr.h"

namespace kvproxy {

// The record of a diverted flow's real destination: its IPv4 address and port, TCP, the divert
// type it had before the diversion; game id the main game's until the caller copies the flow's.
std::shared_ptr<EndPointAdapter> realDestinationOf(const EndPointAdapter& flow);

class HttpFilterDiverter {
public:
    // The service address used when the configuration names none.
    static constexpr const char* kDefaultServiceAddress = "127.0.0.1";

    // True when the HTTP filter is configured (its rpc port is not 0) and its domain set holds
    // the host, byte for byte. Reads the configuration at each call.
    bool matchDomain(const std::string& host) const;
    // Points the flow at the HTTP filter's service and hands back its real destination. A service
    // address that is no IPv4 address leaves the flow as it was (logged) and hands back nothing:
    // false.
    bool divert(const std::shared_ptr<EndPointAdapter>& flow, std::shared_ptr<EndPointAdapter>& realDestination) const;
};

class CdnOptimizerDiverter {
public:
    // The optimizer's local listener address.
    static constexpr const char* kListenAddress = "127.0.0.12";

    explicit CdnOptimizerDiverter(std::shared_ptr<CdnOptimizerDiverterCfgMgr> settings)
        : m_settings(std::move(settings))
    {
    }

    // Whether the optimizer may take a flow of the game to the host: settings present and
    // verified, the host in its domains, its process running and the game's cn2 download path up
    // (both flags). Logs why a matching host is refused.
    bool isAvailable(uint32_t gameId, const std::string& host) const;
    // Points the flow at the optimizer (its HTTPS port for TLS flows, else its HTTP port) and
    // hands back its real destination. Without settings nothing happens.
    void divert(const std::shared_ptr<EndPointAdapter>& flow, std::shared_ptr<EndPointAdapter>& realDestination,
                bool secure) const;

private:
    std::shared_ptr<CdnOptimizerDiverterCfgMgr> m_settings;
};

// Offers a flow whose host is known to the HTTP filter, then to the CDN optimizer (either may be
// absent); the first that takes it points `destination` at its service and fills
// `realDestination`. A flow without a host is left alone.
void divertToLocalService(const HttpFilterDiverter* httpFilter, const CdnOptimizerDiverter* cdnOptimizer,
                          uint32_t gameId, const std::string& host, const std::string& protocol,
                          const std::shared_ptr<EndPointAdapter>& destination,
                          std::shared_ptr<EndPointAdapter>& realDestination);

} // namespace kvproxy
