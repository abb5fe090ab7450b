// The HTTP-filter and CDN-optimizer diverters.
#include "rpc/FlowDiverters.h"

#include <exception>

#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/Singleton.h"
#include "common/SystemInfo.h"

namespace kvproxy {

namespace {

constexpr uint8_t kProtocolTcp = 6;
constexpr const char* kLocal = "local";

} // namespace

// Builds a fresh record from the flow's present values, so both diverters call it before they
// overwrite address, port or divert type; called later it would describe the local service
// instead.
std::shared_ptr<EndPointAdapter> realDestinationOf(const EndPointAdapter& flow)
{
    return std::make_shared<EndPointAdapter>(flow.ipv4HostOrder(), flow.port(), kProtocolTcp, flow.divertType(), 0, 0);
}

bool HttpFilterDiverter::matchDomain(const std::string& host) const
{
    const ClientConfig& config = Singleton<ClientConfigure>::instance()->defaultConfig();
    return config.m_rpcPort != 0 && !config.m_superProxyDomains.empty() && config.m_superProxyDomains.count(host) != 0;
}

bool HttpFilterDiverter::divert(const std::shared_ptr<EndPointAdapter>& flow,
                                std::shared_ptr<EndPointAdapter>& realDestination) const
{
    const ClientConfig& config = Singleton<ClientConfigure>::instance()->defaultConfig();
    const uint16_t servicePort = config.m_servicePort;
    const std::string serviceAddress =
        config.m_serviceAddress.empty() ? std::string(kDefaultServiceAddress) : config.m_serviceAddress;
    KV_LOG_DEBUG("divert To HttpFilter:%s to %s:%d  http service", flow->addressPortText().c_str(),
                 serviceAddress.c_str(), servicePort);
    // Kept in a local until the new address is accepted, so that a failed diversion leaves the
    // caller's realDestination untouched.
    std::shared_ptr<EndPointAdapter> real = realDestinationOf(*flow);
    try {
        // The address goes first because it is the step whose failure is caught: when it throws,
        // port, flag and divert type have not been changed yet.
        flow->setIpv4Address(serviceAddress);
    } catch (const std::exception& error) {
        KV_LOG_ERROR("http filter service address %s unusable: %s", serviceAddress.c_str(), error.what());
        return false;
    }
    realDestination = std::move(real);
    flow->setPort(servicePort);
    flow->setFlag(1);
    flow->setDivertType(kLocal);
    return true;
}

bool CdnOptimizerDiverter::isAvailable(uint32_t gameId, const std::string& host) const
{
    // Missing settings must be ruled out before they are read, and a host outside the domains is
    // refused without a log line, before the process check runs.
    if (!m_settings || !m_settings->m_verified || !m_settings->matchDomain(host)) {
        return false;
    }
    if (!isProcessRunning(m_settings->m_cdnProxyName)) {
        KV_LOG_ERROR("cdn optimizer process is not running %s", m_settings->m_cdnProxyName.c_str());
        return false;
    }
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    // The download path's switch is the engine's, kept in the default record; its link is the game's.
    const ClientConfig& game = config->getGameConfig(gameId);
    // Both flags have to be set: a game whose link is connected while the engine's switch is off
    // is still refused.
    if (game.m_cn2DownloadConnected && config->defaultConfig().m_cn2DownloadEnabled) {
        return true;
    }
    KV_LOG_WARN("cdn optimizer cn2 download is down");
    return false;
}

void CdnOptimizerDiverter::divert(const std::shared_ptr<EndPointAdapter>& flow,
                                  std::shared_ptr<EndPointAdapter>& realDestination, bool secure) const
{
    if (!m_settings) {
        return;
    }
    const uint16_t port = secure ? m_settings->m_httpsPort : m_settings->m_httpPort;
    KV_LOG_DEBUG("divert To Cdn Optimimizer:%s to %d ", flow->addressPortText().c_str(), port);
    // Must come before the three setters, which replace the address, port and divert type it
    // reads.
    realDestination = realDestinationOf(*flow);
    flow->setIpv4Address(kListenAddress);
    flow->setPort(port);
    flow->m_cdnOptimizer = true;
    flow->setDivertType(kLocal);
}

void divertToLocalService(const HttpFilterDiverter* httpFilter, const CdnOptimizerDiverter* cdnOptimizer,
                          uint32_t gameId, const std::string& host, const std::string& protocol,
                          const std::shared_ptr<EndPointAdapter>& destination,
                          std::shared_ptr<EndPointAdapter>& realDestination)
{
    if (host.empty()) {
        return;
    }
    // A host in the filter's domains ends the search here even when divert returns false; the flow
    // then keeps its own destination and realDestination is not filled.
    if (httpFilter != nullptr && httpFilter->matchDomain(host)) {
        httpFilter->divert(destination, realDestination);
        return;
    }
    if (cdnOptimizer != nullptr && cdnOptimizer->isAvailable(gameId, host)) {
        // Only the exact text tls selects the HTTPS port; an empty or other protocol, http for
        // example, gives the HTTP port.
        cdnOptimizer->divert(destination, realDestination, protocol == "tls");
    }
}

} // namespace kvproxy
