// The delay detection manager's life cycle: configuration, start, the delayed run, the flow
// sessions' hooks, area switching, the network-switch check, the bypass start, stop and reset.
#include "ping/report/DelayDetectionManager.h"

#include <algorithm>

#include <boost/asio/post.hpp>

#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "common/RouteTable.h"
#include "ping/detector/GameDetectionDstSelector.h"
#include "ping/detector/ProbeFlow.h"
#include "session/ControlSessionManager.h"
#include "session/FlowSession.h"

namespace kvproxy {

namespace {

// Client mode 2 hands flows over from another local component; there is no path to measure.
bool isHandOverMode()
{
    return Singleton<ClientConfigure>::instance()->m_mode == 2;
}

// The system clock is used because the text is a point in time since the epoch, which a steady
// clock cannot give. Fractions of a millisecond are cut off: 1.5 s after the epoch gives "1500".
std::string nowMsText()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

} // namespace

// The lifetime token goes before the members do. Destroying the timers afterwards aborts their
// waits, and the loop still delivers those handlers; they find the token expired and leave the
// dead manager alone.
DelayDetectionManager::~DelayDetectionManager()
{
    m_lifetime.reset();
}

// Falls back to the default interval while no configuration is held, which is also the case from
// the middle of resetDetection until the next initConfig.
uint32_t DelayDetectionManager::interval() const
{
    return m_conf ? m_conf->getInterval() : static_cast<uint32_t>(DelayDetectionConf::kDefaultInterval);
}

bool DelayDetectionManager::mainIsMultiLink() const
{
    return !Singleton<ClientConfigure>::instance()->defaultConfig().m_serverNodes.empty();
}

// Creates the timer on first use and reuses it later. Setting a new expiry aborts a wait still
// pending, and that wait's handler then runs with operation_aborted, so each handler has to test
// its error first. The timer object stays in place after it fires; code that tests the pointer,
// such as sessionConnected, relies on that. Without a loop nothing is armed.
void DelayDetectionManager::arm(std::unique_ptr<boost::asio::steady_timer>& timer, std::chrono::milliseconds wait,
                                void (DelayDetectionManager::*handler)(const boost::system::error_code&))
{
    if (!m_ioContext) {
        return;
    }
    if (!timer) {
        timer = std::make_unique<boost::asio::steady_timer>(*m_ioContext);
    }
    timer->expires_after(wait);
    std::weak_ptr<int> alive = m_lifetime;
    timer->async_wait([this, alive, handler](const boost::system::error_code& error) {
        if (!alive.expired()) {
            (this->*handler)(error);
        }
    });
}

// Clearing the pointer lets code that tests it arm the timer again. Cancelling does not withdraw a
// handler whose wait has already expired and is queued; it still arrives without an error, so
// handlers also check the manager's state.
void DelayDetectionManager::cancelTimer(std::unique_ptr<boost::asio::steady_timer>& timer)
{
    if (timer) {
        timer->cancel();
        timer.reset();
    }
}

bool DelayDetectionManager::initConfig(const std::string& startText)
{
    if (isHandOverMode()) {
        return false;
    }
    // Parsing goes into a new object, so an exception from parse leaves the configuration held
    // until now in place. A plain parse failure drops it.
    auto conf = std::make_shared<DelayDetectionConf>();
    if (!conf->parse(startText)) {
        KV_LOG_ERROR("parse delay detection config failed");
        m_conf.reset();
        return false;
    }
    m_conf = std::move(conf);
    m_running = false;
    m_detectionIndex = 0;
    m_gameServerDetectionCount = 0;
    m_hasRun = false;
    m_startTime = nowMsText();
    return true;
}

bool DelayDetectionManager::start(std::shared_ptr<boost::asio::io_context> ioContext,
                                  std::shared_ptr<IntermediaryBase> hub)
{
    if (isHandOverMode() || !ioContext || !hub) {
        return false;
    }
    // A run timer left from an earlier engine belongs to that engine's loop: it goes first.
    cancelTimer(m_runTimer);
    m_ioContext = std::move(ioContext);
    setIntermediary(std::move(hub));
    // Set before the step is posted, because that step takes a cleared flag as a sign that the
    // start has been stopped.
    m_runPending = true;
    std::weak_ptr<int> alive = m_lifetime;
    boost::asio::post(*m_ioContext, [this, alive] {
        // A stop before this step ran has already ended the start.
        if (alive.expired() || !m_runPending) {
            return;
        }
        arm(m_runTimer, m_timing.runDelay, &DelayDetectionManager::onRunTimer);
    });
    return true;
}

void DelayDetectionManager::onRunTimer(const boost::system::error_code& error)
{
    // The flag is tested as well as the error because stop may come after the wait has expired but
    // before this handler runs. Clearing it gives one run for each start.
    if (!error && m_runPending) {
        m_runPending = false;
        run();
    }
}

void DelayDetectionManager::run()
{
    // Set before anything can throw, so that stop still resets and archives the detectors of a run
    // that failed halfway. m_running is set only after the last step; a run that threw therefore
    // leaves checkArea and checkGameServer answering false.
    m_hasRun = true;
    m_currentArea = Singleton<ClientConfigure>::instance()->defaultConfig().m_selectZoneFlag;
    try {
        if (m_ioContext) {
            startPingGateway();
            startPingPublic();
            const std::string ip = getAreaDetectionIp(m_currentArea);
            if (!ip.empty()) {
                startPingDetectionPointFromDirect(ip);
                startPingDetectionPointFromTunnel(ip, m_currentArea);
                m_areaDetectionIp = ip;
            }
            startPingEntryNode(m_currentArea);
            startPingExitNodeFromTunnel(m_currentArea);
            arm(m_networkSwitchTimer, m_timing.networkCheck, &DelayDetectionManager::checkNetworkSwitching);
            startRealTimeReportTimer();
            // A custom configuration that came before the engine's loop did waits for the run.
            if (customValid() && !m_bypassSessionManager) {
                createBypassControlSessions();
            }
        }
        m_running = true;
    } catch (const std::exception& e) {
        KV_LOG_ERROR("run delay detection failed, message:%s", e.what());
    }
}

bool DelayDetectionManager::setGameCustomConfig(const std::string& operationsText)
{
    if (isHandOverMode()) {
        return false;
    }
    auto conf = std::make_shared<GameCustomConf>();
    if (!conf->parse(operationsText)) {
        KV_LOG_DEBUG("parse game custom config failed");
        // A document that cannot be parsed also ends the validity of the one before it, so
        // customValid is false from here on.
        m_gameCustomConf.reset();
        return false;
    }
    m_gameCustomConf = std::move(conf);
    if (!m_ioContext) {
        return true; // no engine loop yet: the run sets the bypass up
    }
    std::weak_ptr<int> alive = m_lifetime;
    boost::asio::post(*m_ioContext, [this, alive] {
        if (alive.expired()) {
            return;
        }
        // Once the run has happened the bypass can open at once. Before it, the current area is
        // not yet set, so the step waits and looks again.
        if (m_hasRun) {
            createBypassControlSessions();
        } else {
            arm(m_gameCustomConfigTimer, m_timing.customConfigWait, &DelayDetectionManager::onCustomConfigWait);
        }
    });
    return true;
}

// Polls until the run has happened. With the default times, a document that arrives 2 s into the 5
// s run delay is checked at about 3 s and 4 s, and the sessions are created at the first check
// after the run.
void DelayDetectionManager::onCustomConfigWait(const boost::system::error_code& error)
{
    if (error) {
        return;
    }
    if (m_hasRun) {
        createBypassControlSessions();
    } else {
        arm(m_gameCustomConfigTimer, m_timing.customConfigWait, &DelayDetectionManager::onCustomConfigWait);
    }
}

std::string DelayDetectionManager::stop()
{
    if (isHandOverMode()) {
        return std::string();
    }
    // The report timer, the run timer and the custom-configuration timer are cancelled in this
    // method because resetDetection does not touch them.
    cancelTimer(m_realTimeReportTimer);
    m_runPending = false;
    std::string statistics;
    if (m_hasRun) {
        m_hasRun = false;
        // The reset comes first because stopping the detectors is what puts their last figures
        // into the archives. Building the document before it would leave out everything still
        // running.
        resetDetection();
        statistics = buildDetectionResult();
    }
    cancelTimer(m_runTimer);
    cancelTimer(m_gameCustomConfigTimer);
    // The loop is the stopped engine's: a later start brings the next engine's.
    m_ioContext.reset();
    return statistics;
}

// The figures are read before the detector is stopped and dropped, and the detector ends before
// the session it was stored with is released. An empty slot is left as it is, so stopping twice
// archives nothing twice.
void DelayDetectionManager::stopMeasurement(Measurement& measurement, Archive which)
{
    if (measurement.detector) {
        archive(which, measurement.detector->getStatistics());
        measurement.detector->stop();
        measurement.detector.reset();
    }
    if (measurement.session) {
        measurement.session->release();
        measurement.session.reset();
    }
}

void DelayDetectionManager::replaceMeasurement(Measurement& slot, Archive which, Measurement started)
{
    stopMeasurement(slot, which);
    slot = std::move(started);
}

void DelayDetectionManager::stopGameServerMeasurements()
{
    // A restart still waiting belongs to the server measured until now.
    cancelTimer(m_restartTimer);
    stopMeasurement(m_directGameServer, DirectGameServerArchive);
    stopMeasurement(m_tunnelGameServer, TunnelGameServerArchive);
    if (customValid()) {
        stopMeasurement(m_bypassGameServer, BypassGameServerArchive);
    }
}

// The entries are used without a null check, so only existing detectors may be put into these
// lists. The emptied list is ready for the next start.
void DelayDetectionManager::stopList(std::vector<std::shared_ptr<DelayDetector>>& list, Archive which)
{
    for (const std::shared_ptr<DelayDetector>& detector : list) {
        archive(which, detector->getStatistics());
        detector->stop();
    }
    list.clear();
}

// Empty statistics are dropped, so they leave no blank entry in the document. The value kArchives
// is only the array's size and must not be passed.
void DelayDetectionManager::archive(Archive which, const std::string& statistics)
{
    if (!statistics.empty()) {
        m_archives[which].push_back(statistics);
    }
}

// Leaves m_archives and m_startTime alone, because stop builds the statistics document after this
// returns. What was learned about areas and game servers is dropped, so the next run begins
// without it.
void DelayDetectionManager::resetDetection()
{
    m_running = false;
    m_detectionIndex = 0;
    m_gameServerDetectionCount = 0;
    // The timers go first, so that none of them starts a measurement again after its slot has been
    // emptied. Clearing m_bypassStartTimer also lets sessionConnected arm it in the next run.
    for (auto* timer : {&m_exitNodeReconnectTimer, &m_networkSwitchTimer, &m_bypassStartTimer,
                        &m_bypassDetectionPointRetryTimer, &m_tunnelDetectionPointRetryTimer, &m_restartTimer}) {
        cancelTimer(*timer);
    }
    if (m_bypassSessionManager) {
        m_bypassSessionManager->stop();
        m_bypassSessionManager.reset();
    }
    m_intermediary.reset();
    m_conf.reset();
    if (m_dstSelector) {
        m_dstSelector->stop();
        m_dstSelector.reset();
    }
    m_bestGateway.clear();
    m_currentArea.clear();
    m_areaDetectionIp.clear();
    m_gameServerAddress.clear();
    m_gameServerDetectionAddress.clear();
    stopMeasurement(m_gateway, GatewayArchive);
    stopList(m_publicDetectors, PublicArchive);
    stopMeasurement(m_directDetectionPoint, DirectDetectionPointArchive);
    stopMeasurement(m_tunnelDetectionPoint, TunnelDetectionPointArchive);
    stopMeasurement(m_bypassDetectionPoint, BypassDetectionPointArchive);
    stopList(m_entryNodes, EntryNodeArchive);
    stopList(m_multiLinkEntryNodes, MultiLinkEntryNodeArchive);
    stopMeasurement(m_tunnelExitNode, TunnelExitNodeArchive);
    stopMeasurement(m_bypassExitNode, BypassExitNodeArchive);
    stopMeasurement(m_directGameServer, DirectGameServerArchive);
    stopMeasurement(m_tunnelGameServer, TunnelGameServerArchive);
    stopMeasurement(m_bypassGameServer, BypassGameServerArchive);
    m_gameServersWithoutTarget.clear();
    m_detectionAddressCache.clear();
    m_gameCustomConf.reset();
    m_quickRestarts = 0;
    // The engine's loop is left as it is: restarting it here could undo a stop of the engine.
}

// Only answers whether a switch is due; switchArea does not repeat these tests. Since switchArea
// records the new area, a second flow of the same area gets false here.
bool DelayDetectionManager::checkArea(const std::string& area) const
{
    if (area.empty()) {
        KV_LOG_DEBUG("check area failed,\"area\" is empty");
        return false;
    }
    if (!m_running) {
        KV_LOG_DEBUG("delay detection env not ready");
        return false;
    }
    if (area == m_currentArea) {
        return false;
    }
    KV_LOG_INFO("need now switch to %s area", area.c_str());
    return true;
}

void DelayDetectionManager::startPingDetectionPoint(const std::string& area)
{
    // A retry still waiting would start its path once more over the measurement started here.
    cancelTimer(m_tunnelDetectionPointRetryTimer);
    cancelTimer(m_bypassDetectionPointRetryTimer);
    stopMeasurement(m_directDetectionPoint, DirectDetectionPointArchive);
    stopMeasurement(m_tunnelDetectionPoint, TunnelDetectionPointArchive);
    stopMeasurement(m_bypassDetectionPoint, BypassDetectionPointArchive);
    const std::string ip = getAreaDetectionIp(area);
    // Without an address for the new area, the measurements of the old one stay stopped and no
    // path is started.
    if (ip.empty()) {
        return;
    }
    KV_LOG_DEBUG("the area detection ip=%s", ip.c_str());
    startPingDetectionPointFromDirect(ip);
    startPingDetectionPointFromTunnel(ip, area);
    if (customValid()) {
        startPingDetectionPointFromBypass(ip, area);
    }
    m_areaDetectionIp = ip;
}

// Restarts what depends on the area; the gateway and public measurements go on. The game server is
// measured anew even if its address is the same, since its probe target is looked up for an area.
// Without a loop the area measurements are skipped, but the new area is still recorded.
void DelayDetectionManager::switchArea(const std::string& area, const EndPointAdapter& gameServer)
{
    KV_LOG_INFO("ready switch to area: %s", area.c_str());
    m_gameServerDetectionCount = 0;
    // Counts up here and at a gateway change: from 0, one area switch followed by one gateway
    // change makes it 2.
    ++m_detectionIndex;
    if (m_ioContext) {
        startPingDetectionPoint(area);
        stopList(m_entryNodes, EntryNodeArchive);
        startPingEntryNode(area);
        stopMeasurement(m_tunnelExitNode, TunnelExitNodeArchive);
        startPingExitNodeFromTunnel(area);
        if (customValid()) {
            stopList(m_multiLinkEntryNodes, MultiLinkEntryNodeArchive);
            startPingEntryNodeFromBypass(area);
            if (m_bypassSessionManager) {
                stopMeasurement(m_bypassExitNode, BypassExitNodeArchive);
                startPingExitNodeFromBypass(area);
            }
        }
    }
    stopGameServerMeasurements();
    startGameServerDetection(gameServer, area);
    m_currentArea = area;
    startRealTimeReportTimer();
}

// A new server counts only within the current area; for another area switchArea comes first and
// starts the server's detection itself. Servers listed as having no target are refused, so that
// their flows do not set off the search again and again.
bool DelayDetectionManager::checkGameServer(const std::string& area, const EndPointAdapter& gameServer) const
{
    if (!m_running) {
        KV_LOG_DEBUG("check game server env not ready");
        return false;
    }
    const std::string address = gameServer.addressText();
    const bool withoutTarget = std::find(m_gameServersWithoutTarget.begin(), m_gameServersWithoutTarget.end(),
                                         address) != m_gameServersWithoutTarget.end();
    return !area.empty() && area == m_currentArea && !address.empty() && !withoutTarget &&
           address != m_gameServerAddress;
}

void DelayDetectionManager::detectGameServer(const std::string& area, const EndPointAdapter& gameServer)
{
    KV_LOG_INFO("detection the game server: %s", gameServer.addressText().c_str());
    stopGameServerMeasurements();
    startGameServerDetection(gameServer, area);
    startRealTimeReportTimer();
}

void DelayDetectionManager::startGameServerDetection(const EndPointAdapter& gameServer, const std::string& area)
{
    const std::string address = gameServer.addressText();
    // Tested again because switchArea gets here without asking checkGameServer.
    if (std::find(m_gameServersWithoutTarget.begin(), m_gameServersWithoutTarget.end(), address) !=
        m_gameServersWithoutTarget.end()) {
        return;
    }
    // Recorded before the search has a result, so checkGameServer answers false for further flows
    // to this server while the search is still going on.
    m_gameServerAddress = address;
    m_gameServerEndPoint = gameServer;
    m_quickRestarts = 0;
    const auto cached = m_detectionAddressCache.find(address);
    // A known detection address skips the search and takes the same path as a successful one, with
    // found set to true. If no probe target can be made from it for this area, nothing is started.
    if (cached != m_detectionAddressCache.end()) {
        std::shared_ptr<EndPointAdapter> target = probeTarget(cached->second, area);
        if (target) {
            onDetectionDstSelected(true, target, gameServer);
        }
        return;
    }
    // One search at a time: the search for the previous server is ended before its selector is
    // replaced.
    if (m_dstSelector) {
        m_dstSelector->stop();
        m_dstSelector.reset();
    }
    if (!m_ioContext || !m_intermediary) {
        return;
    }
    const uint32_t gameId = Singleton<ClientConfigure>::instance()->defaultConfig().m_gameId;
    m_dstSelector = std::make_shared<GameDetectionDstSelector>(m_ioContext, m_intermediary, gameId);
    std::weak_ptr<int> alive = m_lifetime;
    m_dstSelector->start(
        gameServer, area,
        [this, alive](bool found, const std::shared_ptr<EndPointAdapter>& detection, const EndPointAdapter& server) {
            if (!alive.expired()) {
                onDetectionDstSelected(found, detection, server);
            }
        });
}

// Runs as a chain of single waits, each check arming the next one at its end. A cancelled wait or
// a detection that is no longer running returns before that and so ends the chain.
void DelayDetectionManager::checkNetworkSwitching(const boost::system::error_code& error)
{
    if (error) {
        if (error != boost::asio::error::operation_aborted) {
            KV_LOG_ERROR("ping module check network switching timer erorr,code=%d, msg=%s", error.value(),
                         error.message().c_str());
        }
        return;
    }
    if (!m_running) {
        return;
    }
    const std::string gateway = m_gatewaySource ? m_gatewaySource() : getDefaultGateway();
    // An empty result, such as a moment without a default route, is not taken as a change. Going
    // from gateway A to none and back to A restarts nothing; from A to none to B restarts the
    // measurements once, when B is seen.
    if (!gateway.empty() && gateway != m_bestGateway) {
        try {
            KV_LOG_DEBUG("ping module check network switching, best gateway ip changed, old=%s, new=%s",
                         m_bestGateway.c_str(), gateway.c_str());
            ++m_detectionIndex;
            stopMeasurement(m_gateway, GatewayArchive);
            startPingGateway();
            stopList(m_publicDetectors, PublicArchive);
            startPingPublic();
            stopList(m_entryNodes, EntryNodeArchive);
            startPingEntryNode(m_currentArea);
            stopMeasurement(m_tunnelExitNode, TunnelExitNodeArchive);
            // When the tunnel exit node cannot be started, another try is scheduled. An existing
            // timer is not armed again, since that would push a pending try further back.
            if (!startPingExitNodeFromTunnel(m_currentArea) && !m_exitNodeReconnectTimer) {
                arm(m_exitNodeReconnectTimer, m_timing.exitNodeReconnect, &DelayDetectionManager::onExitNodeReconnect);
            }
            if (customValid()) {
                stopList(m_multiLinkEntryNodes, MultiLinkEntryNodeArchive);
                startPingEntryNodeFromBypass(m_currentArea);
                stopMeasurement(m_bypassExitNode, BypassExitNodeArchive);
                startPingExitNodeFromBypass(m_currentArea);
            }
            startPingDetectionPoint(m_currentArea);
            m_bestGateway = gateway;
        } catch (const std::exception& e) {
            KV_LOG_ERROR("ping module check network switching failed,exception=%s", e.what());
            return;
        }
    }
    arm(m_networkSwitchTimer, m_timing.networkCheck, &DelayDetectionManager::checkNetworkSwitching);
}

// Several bypass sessions may report here, and the first one sets the time for all. With the
// default wait, sessions connecting at 0, 1 and 2 s lead to one start at 10 s. The timer object
// remains after firing, so later reconnects start nothing until the timer is cleared.
void DelayDetectionManager::sessionConnected(uint32_t /*mode*/, uint32_t /*gameId*/)
{
    if (m_bypassStartTimer) {
        return;
    }
    arm(m_bypassStartTimer, m_timing.bypassStart, &DelayDetectionManager::onBypassStart);
}

void DelayDetectionManager::onBypassStart(const boost::system::error_code& error)
{
    // The area is empty after a reset, and the custom configuration may have been dropped during
    // the wait; in both cases there is no bypass path to measure.
    if (error || m_currentArea.empty() || !customValid()) {
        return;
    }
    if (!m_areaDetectionIp.empty()) {
        startPingDetectionPointFromBypass(m_areaDetectionIp, m_currentArea);
    }
    startPingEntryNodeFromBypass(m_currentArea);
    startPingExitNodeFromBypass(m_currentArea);
    // The game server joins only if its detection address is already known. The entry and exit
    // nodes above do not depend on it and start in any case.
    if (!m_gameServerAddress.empty() && !m_gameServerDetectionAddress.empty()) {
        if (std::shared_ptr<EndPointAdapter> target = probeTarget(m_gameServerDetectionAddress, m_currentArea)) {
            startPingGameServerFromBypass(target, m_gameServerEndPoint);
        }
    }
}

} // namespace kvproxy
