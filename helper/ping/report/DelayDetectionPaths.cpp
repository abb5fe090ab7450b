// The delay detection manager's bypass control sessions, the detection points of an area over the
// three paths with their retries and unreachable events, and the entry nodes of the tunnel path.
#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "multi_hop_session/MultiAreaHopControlSession.h"
#include "ping/detector/DirectPingDetector.h"
#include "ping/detector/ProbeFlow.h"
#include "ping/detector/TunnelPingDetector.h"
#include "ping/report/DelayDetectionManager.h"
#include "session/ControlSessionManager.h"
#include "session/GuardedStart.h"
#include "session/MultiAreaControlSession.h"

namespace kvproxy {

// Builds the bypass control sessions from m_gameCustomConf in one of two ways: a non-empty path
// list hands over to createMultiLinkBypassSessions, otherwise a plain server address gets one
// "tunnel" session plus one for each area entry. Without a document, an io context, or either
// links or an address, it returns before replaceBypassSessionManager, so an existing manager and
// its sessions stay as they are.
void DelayDetectionManager::createBypassControlSessions()
{
    KV_LOG_INFO("create bypass control session");
    if (!m_gameCustomConf || !m_ioContext) {
        return;
    }
    if (!m_gameCustomConf->getMultiLinks().empty()) {
        createMultiLinkBypassSessions();
        return;
    }
    if (m_gameCustomConf->getServerAddress().empty()) {
        return;
    }
    const ClientConfig& main = Singleton<ClientConfigure>::instance()->defaultConfig();
    const uint32_t gameId = main.m_gameId;
    replaceBypassSessionManager(gameId);
    // The addresses come from the operations text: each session whose address cannot be used is
    // refused alone, with a line, and the others still start.
    const std::string& server = m_gameCustomConf->getServerAddress();
    auto tunnel = std::make_shared<MultiAreaControlSession>(
        this, m_ioContext, gameId, Singleton<ClientConfigure>::instance()->getGameConfig(gameId).m_gameArea);
    // The session joins the manager only when the guarded start reports success, so the manager
    // never holds a session whose start was refused here.
    if (startControlGuarded("tunnel", server, [&] { tunnel->start(server, m_gameCustomConf->getServerPorts()); })) {
        m_bypassSessionManager->addControlSession("tunnel", tunnel);
    }
    for (const AreaServerAddress& entry : m_gameCustomConf->getAreaServerAddresses()) {
        auto session = std::make_shared<MultiAreaControlSession>(this, m_ioContext, gameId, entry.m_area);
        // Area sessions start on the main configuration's control ports, while the tunnel session
        // above uses the ports read from the document.
        if (startControlGuarded(entry.m_area, entry.m_address,
                                [&] { session->start(entry.m_address, main.m_controlPorts); })) {
            m_bypassSessionManager->addControlSession(entry.m_area, session);
        }
    }
}

void DelayDetectionManager::createMultiLinkBypassSessions()
{
    const uint32_t gameId = Singleton<ClientConfigure>::instance()->defaultConfig().m_gameId;
    replaceBypassSessionManager(gameId);
    // The whole path list goes to the session of the game's own area, started on the server the
    // document chose (the lowest delay) and its control ports.
    auto tunnel = std::make_shared<MultiAreaHopControlSession>(
        this, m_ioContext, gameId, Singleton<ClientConfigure>::instance()->getGameConfig(gameId).m_gameArea);
    tunnel->setNodeEntries(m_gameCustomConf->getMultiLinks());
    // Addresses from the operations text: each session whose address cannot be used is refused
    // alone, with a line.
    const std::string& server = m_gameCustomConf->getServerAddress();
    if (startControlGuarded("tunnel", server, [&] { tunnel->start(server, m_gameCustomConf->getServerPorts()); })) {
        m_bypassSessionManager->addControlSession("tunnel", tunnel);
    }
    for (const AreaLinks& area : m_gameCustomConf->getMultiAreaLinks()) {
        auto session = std::make_shared<MultiAreaHopControlSession>(this, m_ioContext, gameId, area.area);
        session->setNodeEntries(area.links);
        // The ports are worked out from the area's own links: only links that enter at area.server
        // and have a hop contribute, so the list can be empty.
        if (startControlGuarded(area.area, area.server, [&] { session->start(area.server, areaServerPorts(area)); })) {
            m_bypassSessionManager->addControlSession(area.area, session);
        }
    }
}

void DelayDetectionManager::replaceBypassSessionManager(uint32_t gameId)
{
    // A bypass opened for an earlier document ends first: its relay logins must not linger. What
    // was measured over it ends with it (archived), and the first connect of the new sessions
    // starts the bypass measurements again.
    if (m_bypassSessionManager) {
        stopMeasurement(m_bypassDetectionPoint, BypassDetectionPointArchive);
        stopMeasurement(m_bypassExitNode, BypassExitNodeArchive);
        stopMeasurement(m_bypassGameServer, BypassGameServerArchive);
        stopList(m_multiLinkEntryNodes, MultiLinkEntryNodeArchive);
        // A bypass start still waiting on behalf of the old sessions is cancelled before the
        // manager is swapped.
        cancelTimer(m_bypassStartTimer);
        m_bypassSessionManager->stop();
    }
    // This runs whether or not there was an earlier manager, so the pointer is set when the method
    // returns. Both callers rely on that and call addControlSession without a check.
    m_bypassSessionManager = std::make_shared<ControlSessionManager>(gameId);
}

// The direct path needs no flow session: the address goes straight to the detector through init,
// and only the detector half of the measurement is filled. The earlier measurement is stopped
// first, and no retry timer is involved.
void DelayDetectionManager::startPingDetectionPointFromDirect(const std::string& address)
{
    stopMeasurement(m_directDetectionPoint, DirectDetectionPointArchive);
    auto detector = std::make_shared<DetectionPointPing>();
    // The slot takes the detector before start, so an event raised as early as start itself finds
    // the slot filled and can clear it.
    m_directDetectionPoint.detector = detector;
    detector->init(m_ioContext, interval(), address, 0, "");
    detector->setIndex(m_detectionIndex);
    // The callback holds only a weak reference to the manager's lifetime token. Once the token is
    // gone the callback returns without touching `this`, which it captured as a plain pointer.
    std::weak_ptr<int> alive = m_lifetime;
    detector->setEventCallback(
        [this, alive](const std::shared_ptr<DelayDetector>& reporter, const DelayDetector::Event& event) {
            if (!alive.expired()) {
                onDetectionPointEvent(m_directDetectionPoint, DirectDetectionPointArchive, reporter, event);
            }
        });
    detector->start();
}

// Prepares a detector for the tunnel or bypass path but does not open its flow or store it; the
// caller does both. The address given to init is empty because the destination is already in
// `target`. `multi` only picks the label passed to setFrom.
std::shared_ptr<TunnelDetectionPoint>
DelayDetectionManager::makeTunnelDetectionPoint(const std::shared_ptr<EndPointAdapter>& target, Measurement& slot,
                                                Archive which, bool multi)
{
    auto detector = std::make_shared<TunnelDetectionPoint>(target);
    detector->init(m_ioContext, interval(), "", 0, "");
    detector->setArea(target->divertType());
    detector->setIndex(m_detectionIndex);
    std::weak_ptr<int> alive = m_lifetime;
    // `slot` is captured by reference and used whenever an event arrives, so it must live as long
    // as the manager. Both callers pass a member; a local Measurement here would leave a dangling
    // reference.
    detector->setEventCallback(
        [this, alive, &slot, which](const std::shared_ptr<DelayDetector>& reporter, const DelayDetector::Event& event) {
            if (!alive.expired()) {
                onDetectionPointEvent(slot, which, reporter, event);
            }
        });
    detector->setFrom(multi ? "multi" : "no-multi");
    return detector;
}

// Gives the output for a probe over the bypass, with the source end taken from probeSource for the
// same target. The result is null while no bypass session manager exists.
std::shared_ptr<OutputTransportBase> DelayDetectionManager::bypassOutput(const EndPointAdapter& target)
{
    if (!m_bypassSessionManager) {
        return nullptr;
    }
    EndPointAdapter remote(target);
    EndPointAdapter local = probeSource(target);
    return m_bypassSessionManager->createIcmpSession(remote, local);
}

// The new detector and its flow are made ready before the old measurement is replaced. If the flow
// cannot be opened, whatever is in the slot stays there while the retry waits. A missing
// intermediary or target ends the attempt without a retry; only a failed flow arms the timer.
void DelayDetectionManager::startPingDetectionPointFromTunnel(const std::string& address, const std::string& area)
{
    if (!m_intermediary) {
        KV_LOG_ERROR("intermediary is null");
        return;
    }
    std::shared_ptr<EndPointAdapter> target = probeTarget(address, area);
    if (!target) {
        return;
    }
    auto detector =
        makeTunnelDetectionPoint(target, m_tunnelDetectionPoint, TunnelDetectionPointArchive, mainIsMultiLink());
    const uint32_t gameId = Singleton<ClientConfigure>::instance()->defaultConfig().m_gameId;
    std::shared_ptr<FlowSession> session =
        openProbeFlow(m_ioContext, detector, hubOutput(*m_intermediary, *target, gameId), target->divertType());
    if (!session) {
        arm(m_tunnelDetectionPointRetryTimer, m_timing.detectionPointRetry,
            &DelayDetectionManager::onTunnelDetectionPointRetry);
        return;
    }
    // A retry still waiting from an earlier attempt would start the path once more.
    cancelTimer(m_tunnelDetectionPointRetryTimer);
    detector->uploadUdp(nullptr, target);
    // The session is stored beside its detector so that onDetectionPointEvent can stop the one and
    // release the other together.
    replaceMeasurement(m_tunnelDetectionPoint, TunnelDetectionPointArchive, Measurement{detector, session});
}

// Follows the same steps as the tunnel variant with the bypass slot, archive and timer. The
// document is required because it decides the multi-link label. A missing session manager is not
// checked here: bypassOutput then hands a null output to openProbeFlow.
void DelayDetectionManager::startPingDetectionPointFromBypass(const std::string& address, const std::string& area)
{
    if (!m_gameCustomConf) {
        return;
    }
    std::shared_ptr<EndPointAdapter> target = probeTarget(address, area);
    if (!target) {
        return;
    }
    auto detector = makeTunnelDetectionPoint(target, m_bypassDetectionPoint, BypassDetectionPointArchive,
                                             m_gameCustomConf->isMultiLink());
    std::shared_ptr<FlowSession> session =
        openProbeFlow(m_ioContext, detector, bypassOutput(*target), target->divertType());
    if (!session) {
        arm(m_bypassDetectionPointRetryTimer, m_timing.detectionPointRetry,
            &DelayDetectionManager::onBypassDetectionPointRetry);
        return;
    }
    cancelTimer(m_bypassDetectionPointRetryTimer);
    detector->uploadUdp(nullptr, target);
    replaceMeasurement(m_bypassDetectionPoint, BypassDetectionPointArchive, Measurement{detector, session});
}

// Starts again with the area and address the manager holds now, not those of the failed attempt,
// so a retry after an area change measures the new area. A cancelled wait arrives with an error
// set and starts nothing, and an empty area or address ends the retries.
void DelayDetectionManager::onTunnelDetectionPointRetry(const boost::system::error_code& error)
{
    if (!error && !m_currentArea.empty() && !m_areaDetectionIp.empty()) {
        startPingDetectionPointFromTunnel(m_areaDetectionIp, m_currentArea);
    }
}

// Each failed start arms the timer again, so attempts go on until a flow opens, the wait is
// cancelled, or the area or address is empty.
void DelayDetectionManager::onBypassDetectionPointRetry(const boost::system::error_code& error)
{
    if (!error && !m_currentArea.empty() && !m_areaDetectionIp.empty()) {
        startPingDetectionPointFromBypass(m_areaDetectionIp, m_currentArea);
    }
}

// Only the unreachable event ends a measurement; other events are ignored here. No retry is armed,
// so the slot stays empty until one of the start methods fills it again.
void DelayDetectionManager::onDetectionPointEvent(Measurement& measurement, Archive which,
                                                  const std::shared_ptr<DelayDetector>& detector,
                                                  const DelayDetector::Event& event)
{
    if (event.type != DelayDetector::kUnreachable || !detector) {
        return;
    }
    // The statistics are taken while the detector is still running; after this its result lives on
    // only as archived text.
    archive(which, detector->getStatistics());
    detector->stop();
    measurement.detector.reset();
    // The direct path stores no session in its slot, so this check is needed before the release.
    if (measurement.session) {
        measurement.session->release();
        measurement.session.reset();
    }
}

// The choice follows the main configuration's mode, not that of the custom document, which
// concerns the bypass alone.
void DelayDetectionManager::startPingEntryNode(const std::string& area)
{
    if (mainIsMultiLink()) {
        startPingMultiLinkEntryNodes(area);
    } else {
        startPingNonMultiLinkEntryNode(area);
    }
}

void DelayDetectionManager::startPingNonMultiLinkEntryNode(const std::string& area)
{
    const ClientConfig& main = Singleton<ClientConfigure>::instance()->defaultConfig();
    // The main server is the starting value, so it serves both the "tunnel" area and an area that
    // has no entry of its own. The first matching entry wins, unlike in
    // startPingMultiLinkEntryNodes.
    std::string address = main.m_serverAddress;
    if (area != "tunnel") {
        for (const AreaServerAddress& entry : main.m_areaServerAddress) {
            if (entry.m_area == area) {
                address = entry.m_address;
                break;
            }
        }
    }
    KV_LOG_INFO("ping non multi link entry node=%s", address.c_str());
    addEntryNode(m_entryNodes, address, area, mainIsMultiLink());
}

void DelayDetectionManager::startPingMultiLinkEntryNodes(const std::string& area)
{
    const ClientConfig& main = Singleton<ClientConfigure>::instance()->defaultConfig();
    // The pointer refers to lists inside the configuration and copies nothing. It moves from the
    // main list to an area's list only when that area has links.
    const std::vector<LinkPath>* paths = &main.m_serverNodes;
    if (area != "tunnel") {
        const AreaLinks* chosen = nullptr;
        for (const AreaLinks& links : main.m_multiAreaLinks) {
            if (links.area == area) {
                chosen = &links; // the last matching entry wins
            }
        }
        // The fallback looks at the chosen entry alone. With two entries for one area, the first
        // holding three links and the second none, the second is chosen and the main list is used.
        if (chosen != nullptr && !chosen->links.empty()) {
            paths = &chosen->links;
        }
    }
    for (const LinkPath& path : *paths) {
        KV_LOG_INFO("ping multi link entry node=%s", path.node.ip().c_str());
        addEntryNode(m_entryNodes, path.node.ip(), area, true);
    }
}

} // namespace kvproxy
