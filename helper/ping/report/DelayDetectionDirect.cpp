// The delay detection manager's measurements of the direct path (gateway, public servers), the
// choice of an area's detection address, the exit node through the tunnel and the bypass path, and
// the entry nodes of the bypass path.
#include <algorithm>

#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/RouteTable.h"
#include "common/SystemInfo.h"
#include "ping/detector/DirectPingDetector.h"
#include "ping/detector/EntryDelayDetector.h"
#include "ping/detector/ProbeFlow.h"
#include "ping/detector/TunnelPingDetector.h"
#include "ping/report/DelayDetectionManager.h"
#include "session/ControlSessionManager.h"

namespace kvproxy {

// Starts the probes of the gateway, the public servers, the exit node and the entry nodes, and
// chooses an area's detection address. Gateway, public and entry detectors probe by themselves
// after init and start. Exit node detectors instead need an output, over which a probe flow is
// opened; detector and flow session are then stored together as one measurement. Every detector
// takes the manager's io_context and interval, and those for exit and entry nodes also carry the
// area, the detection index and whether the path is multi-link. An unreachable public server is
// archived and leaves the list.
void DelayDetectionManager::startPingGateway()
{
    m_bestGateway = m_gatewaySource ? m_gatewaySource() : getDefaultGateway();
    if (m_bestGateway.empty()) {
        KV_LOG_ERROR("best gw is empty");
        return;
    }
    KV_LOG_INFO("best gw addr: %s", m_bestGateway.c_str());
    auto detector = std::make_shared<GatewayDelayDetector>();
    detector->init(m_ioContext, interval(), m_bestGateway, 0, "");
    detector->start();
    m_gateway.detector = detector;
}

void DelayDetectionManager::startPingPublic()
{
    if (!m_conf) {
        return;
    }
    for (const PublicServerConf& server : m_conf->getPublicServers()) {
        KV_LOG_INFO("ping public ip=%s, port=%d, protocol=%s", server.ip.c_str(), server.port, server.protocol.c_str());
        auto detector = std::make_shared<PublicDelayDetector>();
        detector->init(m_ioContext, interval(), server.ip, server.port, server.protocol);
        m_publicDetectors.push_back(detector);
        // The callback holds a bare this. Once m_lifetime is gone the weak pointer has expired,
        // and the event is dropped without touching the manager.
        std::weak_ptr<int> alive = m_lifetime;
        detector->setEventCallback(
            [this, alive](const std::shared_ptr<DelayDetector>& reporter, const DelayDetector::Event& event) {
                if (!alive.expired()) {
                    onPublicUnreachable(reporter, event);
                }
            });
        detector->start();
    }
}

void DelayDetectionManager::onPublicUnreachable(const std::shared_ptr<DelayDetector>& detector,
                                                const DelayDetector::Event& event)
{
    if (event.type != DelayDetector::kUnreachable || !detector) {
        return;
    }
    // Destination and statistics are copied out before stop, so the archived record and the
    // comparison below do not depend on what stop leaves in the detector.
    const std::string destination = detector->getDestination();
    const std::string statistics = detector->getStatistics();
    m_archives[PublicArchive].push_back(statistics);
    detector->stop();
    m_publicDetectors.erase(
        std::remove_if(m_publicDetectors.begin(), m_publicDetectors.end(),
                       [&](const std::shared_ptr<DelayDetector>& d) { return d->getDestination() == destination; }),
        m_publicDetectors.end());
}

std::string DelayDetectionManager::getAreaDetectionIp(const std::string& area) const
{
    if (!m_conf) {
        return std::string();
    }
    std::string key = area;
    // The name "tunnel" is no tag of its own here: it stands for the zone selected in the default
    // configuration, whose flag is then looked up as the area's tag.
    if (area == "tunnel") {
        key = Singleton<ClientConfigure>::instance()->defaultConfig().m_selectZoneFlag;
        KV_LOG_INFO("default zone:%s", key.c_str());
    }
    // Needed before getArea, which uses at() and throws for an unknown tag.
    if (!m_conf->hasArea(key)) {
        return std::string();
    }
    const std::vector<std::string>& ips = m_conf->getArea(key).detectionIps;
    KV_LOG_INFO("public ip size:%d", static_cast<int>(ips.size()));
    // An area can be present with no addresses left after filtering, and the remainder by size
    // below would then divide by zero.
    if (ips.empty()) {
        return std::string();
    }
    // Each call draws anew (never a generator reseeded from the clock).
    return ips[randomU32() % ips.size()];
}

// Makes a new detector for the exit node and opens its flow through the hub. Both failure returns
// come before m_tunnelExitNode is touched, so a running measurement stays in place. The result
// matters to onExitNodeReconnect, which takes false as the sign to try again later.
bool DelayDetectionManager::startPingExitNodeFromTunnel(const std::string& area)
{
    std::shared_ptr<EndPointAdapter> target = probeTarget(ExitDelayDetector::kAddress, area);
    auto detector = std::make_shared<ExitDelayDetector>(target);
    detector->init(m_ioContext, interval(), "", 0, "");
    detector->setArea(area);
    detector->setIndex(m_detectionIndex);
    detector->setFrom(mainIsMultiLink() ? "multi" : "no-multi");
    if (!m_intermediary) {
        KV_LOG_ERROR("m_intermediary is nullptr,start detection exit node failed!");
        return false;
    }
    const uint32_t gameId = Singleton<ClientConfigure>::instance()->defaultConfig().m_gameId;
    std::shared_ptr<OutputTransportBase> output = hubOutput(*m_intermediary, *target, gameId);
    if (!output) {
        KV_LOG_ERROR("ping module create exit node used transport failed");
        return false;
    }
    std::shared_ptr<FlowSession> session = openProbeFlow(m_ioContext, detector, output, target->divertType());
    KV_LOG_INFO("ping exit node: %s", target->addressText().c_str());
    // A reconnect still waiting from an earlier failure would start the exit node once more.
    cancelTimer(m_exitNodeReconnectTimer);
    // There is no payload to pass, only the target. The upload follows the opening of the flow,
    // and the measurement is replaced last; the other tunnel and bypass probes keep the same
    // order.
    detector->uploadUdp(nullptr, target);
    replaceMeasurement(m_tunnelExitNode, TunnelExitNodeArchive, Measurement{detector, session});
    return true;
}

// Tries the exit node again when the reconnect timer expires, and arms the timer anew for as long
// as the start returns false. An error on the timer ends the retries.
void DelayDetectionManager::onExitNodeReconnect(const boost::system::error_code& error)
{
    if (error) {
        // An aborted wait is the normal result of cancelling or re-arming the timer, so it is not
        // logged.
        if (error != boost::asio::error::operation_aborted) {
            KV_LOG_ERROR("exit node reconn timer error,%s", error.message().c_str());
        }
        return;
    }
    // Uses the area current at expiry, so a switch made during the wait is followed.
    if (!startPingExitNodeFromTunnel(m_currentArea)) {
        arm(m_exitNodeReconnectTimer, m_timing.exitNodeReconnect, &DelayDetectionManager::onExitNodeReconnect);
    }
}

// Does for the bypass path what startPingExitNodeFromTunnel does for the hub, but returns nothing
// and arms no retry.
void DelayDetectionManager::startPingExitNodeFromBypass(const std::string& area)
{
    if (!m_bypassSessionManager || !m_gameCustomConf) {
        return; // no bypass path was opened
    }
    std::shared_ptr<EndPointAdapter> target = probeTarget(ExitDelayDetector::kAddress, area);
    auto detector = std::make_shared<ExitDelayDetector>(target);
    detector->init(m_ioContext, interval(), "", 0, "");
    detector->setArea(area);
    detector->setIndex(m_detectionIndex);
    detector->setFrom(m_gameCustomConf->isMultiLink() ? "multi" : "no-multi");
    std::shared_ptr<FlowSession> session =
        openProbeFlow(m_ioContext, detector, bypassOutput(*target), target->divertType());
    // Without a flow m_bypassExitNode stays as it was.
    if (!session) {
        return;
    }
    detector->uploadUdp(nullptr, target);
    replaceMeasurement(m_bypassExitNode, BypassExitNodeArchive, Measurement{detector, session});
}

void DelayDetectionManager::startPingEntryNodeFromBypass(const std::string& area)
{
    if (!m_gameCustomConf) {
        return;
    }
    // The paths and servers are chosen by the area measured now; the detectors carry the area
    // given (an area switch calls this before it takes up the new area).
    if (m_gameCustomConf->isMultiLink()) {
        // The general links are the fallback. They are replaced only by the first entry for the
        // current area that has links; an entry with an empty list is passed over.
        const std::vector<LinkPath>* paths = &m_gameCustomConf->getMultiLinks();
        for (const AreaLinks& links : m_gameCustomConf->getMultiAreaLinks()) {
            if (links.area == m_currentArea && !links.links.empty()) {
                paths = &links.links;
                break;
            }
        }
        for (const LinkPath& path : *paths) {
            addEntryNode(m_multiLinkEntryNodes, path.node.ip(), area, true);
        }
        return;
    }
    std::string address;
    // The first entry for the current area decides. If its address is empty, or no entry matches,
    // the general server address is used below.
    for (const AreaServerAddress& server : m_gameCustomConf->getAreaServerAddresses()) {
        if (server.m_area == m_currentArea) {
            address = server.m_address;
            break;
        }
    }
    if (address.empty()) {
        address = m_gameCustomConf->getServerAddress();
    }
    // A single server goes into the same list as the multi-link nodes; only the "no-multi" mark
    // tells it apart.
    addEntryNode(m_multiLinkEntryNodes, address, area, false);
}

void DelayDetectionManager::addEntryNode(std::vector<std::shared_ptr<DelayDetector>>& list, const std::string& address,
                                         const std::string& area, bool multi)
{
    auto detector = std::make_shared<EntryDelayDetector>();
    // Caught for each node, so that an address init refuses does not keep the caller's loop from
    // reaching the remaining paths.
    try {
        detector->init(m_ioContext, interval(), address, kEntryPingPort, "");
    } catch (const boost::system::system_error& error) {
        KV_LOG_ERROR("init entry node \"%s\" ping object thow system error exception: code=%d, msg=%s", address.c_str(),
                     error.code().value(), error.code().message().c_str());
    } catch (const std::exception& error) {
        KV_LOG_ERROR("init entry node \"%s\" ping object thow standard exception: msg=%s", address.c_str(),
                     error.what());
    }
    detector->setArea(area);
    detector->setIndex(m_detectionIndex);
    detector->setFrom(multi ? "multi" : "no-multi");
    list.push_back(detector);
    detector->start();
}

} // namespace kvproxy
