// The delay detection manager's game-server measurement: the detection address search's result,
// the game server over the three paths, their unreachable events and the restart of a tunnel
// detector whose flow closed.
#include <algorithm>

#include <boost/asio/post.hpp>

#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "ping/detector/DirectPingDetector.h"
#include "ping/detector/GameDetectionDstSelector.h"
#include "ping/detector/ProbeFlow.h"
#include "ping/detector/TunnelPingDetector.h"
#include "ping/report/DelayDetectionManager.h"
#include "session/ControlSessionManager.h"

namespace kvproxy {

// Takes the result of the search for a detection address and measures the game server through it
// directly, through the tunnel and, with a valid custom configuration, over the bypass. Each path
// has its own measurement slot and archive, and an unreachable event stops the path's measurement
// into that archive. The tunnel detector also has a restart callback: restartGameDetector copies
// the detector, stops the old one and waits on a timer, then startRestartedDetector opens a new
// flow for the copy. The callbacks, the timer handler and the posted stop of the search test
// m_lifetime before they use the manager.
void DelayDetectionManager::onDetectionDstSelected(bool found, const std::shared_ptr<EndPointAdapter>& detectionAddress,
                                                   const EndPointAdapter& gameServer)
{
    const std::string address = gameServer.addressText();
    if (!found) {
        KV_LOG_ERROR("game server \"%s\" not found available detection target", address.c_str());
        // An address is remembered once however often its search fails, whereas the archive record
        // and the count below are added for each failure.
        if (std::find(m_gameServersWithoutTarget.begin(), m_gameServersWithoutTarget.end(), address) ==
            m_gameServersWithoutTarget.end()) {
            m_gameServersWithoutTarget.push_back(address);
        }
        // A game server without a target still gets a record, kept among the tunnel results
        // although no tunnel probe ran.
        m_archives[TunnelGameServerArchive].push_back(buildUnreachableGameServerStatistics(gameServer, address));
        ++m_gameServerDetectionCount;
        return;
    }
    if (!detectionAddress) {
        KV_LOG_ERROR("invalid detection dest");
        return;
    }
    if (m_ioContext) {
        // The direct start can throw, for instance on an address; caught here, it does not keep
        // the tunnel and bypass measurements from starting.
        try {
            startPingGameServerFromDirect(detectionAddress->addressText(), gameServer);
        } catch (const std::exception& e) {
            KV_LOG_ERROR("start ping game server from direct failed,exception=%s", e.what());
        }
        startPingGameServerFromTunnel(detectionAddress, gameServer);
        if (customValid()) {
            startPingGameServerFromBypass(detectionAddress, gameServer);
        }
    }
    m_gameServerDetectionAddress = detectionAddress->addressText();
    cacheDetectionAddress(address, m_gameServerDetectionAddress);
    if (m_ioContext && m_dstSelector) {
        // Not inside the search's own callback: the search is stopped on a later turn.
        std::weak_ptr<int> alive = m_lifetime;
        std::weak_ptr<GameDetectionDstSelector> selector = m_dstSelector;
        boost::asio::post(*m_ioContext, [this, alive, selector] {
            if (alive.expired()) {
                return;
            }
            // By the time this runs a new search may have taken the place of the finished one. The
            // comparison keeps that newer search from being stopped.
            if (auto running = selector.lock(); running && running == m_dstSelector) {
                m_dstSelector->stop();
                m_dstSelector.reset();
            }
        });
    }
    // Raised only after the starts, so all paths of one game server carry the same number: with a
    // count of 4 each detector gets 4, and the next game server gets 5.
    ++m_gameServerDetectionCount;
}

void DelayDetectionManager::startPingGameServerFromDirect(const std::string& address, const EndPointAdapter& gameServer)
{
    // The previous direct measurement ends before the new detector exists. The tunnel and bypass
    // starts differ: they replace theirs only once a new flow is open.
    stopMeasurement(m_directGameServer, DirectGameServerArchive);
    auto detector = std::make_shared<DirectGameServerPing>();
    m_directGameServer.detector = detector;
    detector->init(m_ioContext, interval(), address, 0, "");
    detector->setGameServerIp(gameServer.addressText());
    detector->setProcessName(gameServer.m_processName);
    detector->setProtocol(gameServer.transportProtocol());
    detector->setIndex(m_detectionIndex);
    detector->setNum(m_gameServerDetectionCount);
    std::weak_ptr<int> alive = m_lifetime;
    // Set before start, so that no event can come before there is a callback to take it.
    detector->setEventCallback([this, alive](const std::shared_ptr<DelayDetector>&, const DelayDetector::Event& e) {
        if (!alive.expired() && e.type == DelayDetector::kUnreachable) {
            stopMeasurement(m_directGameServer, DirectGameServerArchive);
        }
    });
    detector->start();
}

// Builds the detector that the tunnel and bypass starts share, up to but not including callbacks
// and flow. The address given to init is empty because the destination is the target passed to the
// constructor. Callers may cast the result back to GameDelayDetector, the only type made here.
std::shared_ptr<DelayDetector> DelayDetectionManager::makeGameDetector(const std::shared_ptr<EndPointAdapter>& target,
                                                                       const EndPointAdapter& gameServer, bool multi)
{
    auto detector = std::make_shared<GameDelayDetector>(target);
    detector->init(m_ioContext, interval(), "", 0, "");
    detector->setArea(target->divertType());
    detector->setGameServerIp(gameServer.addressText());
    detector->setProcessName(gameServer.m_processName);
    detector->setProtocol(gameServer.transportProtocol());
    detector->setIndex(m_detectionIndex);
    detector->setNum(m_gameServerDetectionCount);
    detector->setFrom(multi ? "multi" : "no-multi");
    return detector;
}

void DelayDetectionManager::startPingGameServerFromTunnel(const std::shared_ptr<EndPointAdapter>& target,
                                                          const EndPointAdapter& gameServer)
{
    if (!m_intermediary) {
        return;
    }
    std::shared_ptr<DelayDetector> detector = makeGameDetector(target, gameServer, mainIsMultiLink());
    // A bare pointer is enough, as detector holds the object for the whole function.
    auto* game = static_cast<GameDelayDetector*>(detector.get());
    std::weak_ptr<int> alive = m_lifetime;
    game->setEventCallback([this, alive](const std::shared_ptr<DelayDetector>&, const DelayDetector::Event& e) {
        if (!alive.expired() && e.type == DelayDetector::kUnreachable) {
            stopMeasurement(m_tunnelGameServer, TunnelGameServerArchive);
        }
    });
    // The tunnel of a game server can go (the relay ended the flow): a copy takes over.
    game->setRestartCallback([this, alive](const std::shared_ptr<DelayDetector>& old) {
        if (!alive.expired()) {
            restartGameDetector(old);
        }
    });
    const uint32_t gameId = Singleton<ClientConfigure>::instance()->defaultConfig().m_gameId;
    std::shared_ptr<FlowSession> session =
        openProbeFlow(m_ioContext, std::static_pointer_cast<GameDelayDetector>(detector),
                      hubOutput(*m_intermediary, *target, gameId), target->divertType());
    // Without a flow the earlier tunnel measurement, if there is one, stays in its slot.
    if (!session) {
        return;
    }
    game->uploadUdp(nullptr, target);
    replaceMeasurement(m_tunnelGameServer, TunnelGameServerArchive, Measurement{detector, session});
}

// Measures over the bypass in the same steps as the tunnel start. No restart callback is set,
// because restartGameDetector works on the tunnel's slot and reopens through the hub.
void DelayDetectionManager::startPingGameServerFromBypass(const std::shared_ptr<EndPointAdapter>& target,
                                                          const EndPointAdapter& gameServer)
{
    if (!m_bypassSessionManager || !m_gameCustomConf) {
        return;
    }
    std::shared_ptr<DelayDetector> detector = makeGameDetector(target, gameServer, m_gameCustomConf->isMultiLink());
    auto game = std::static_pointer_cast<GameDelayDetector>(detector);
    std::weak_ptr<int> alive = m_lifetime;
    game->setEventCallback([this, alive](const std::shared_ptr<DelayDetector>&, const DelayDetector::Event& e) {
        if (!alive.expired() && e.type == DelayDetector::kUnreachable) {
            stopMeasurement(m_bypassGameServer, BypassGameServerArchive);
        }
    });
    std::shared_ptr<FlowSession> session =
        openProbeFlow(m_ioContext, game, bypassOutput(*target), target->divertType());
    if (!session) {
        return;
    }
    game->uploadUdp(nullptr, target);
    replaceMeasurement(m_bypassGameServer, BypassGameServerArchive, Measurement{detector, session});
}

// Replaces a tunnel detector whose flow closed by a copy that starts after a wait. True means that
// the timer is armed, not that the new flow is open; on false no restart follows.
bool DelayDetectionManager::restartGameDetector(const std::shared_ptr<DelayDetector>& old)
{
    if (!old) {
        KV_LOG_ERROR("old game detector is nullptr");
        return false;
    }
    auto previous = std::dynamic_pointer_cast<GameDelayDetector>(old);
    if (!previous) {
        KV_LOG_ERROR("dynamic cast to GameDelayDetector failed");
        return false;
    }
    // The copy must be taken before stop releases the destination.
    auto copy = std::make_shared<GameDelayDetector>(*previous);
    previous->stop();
    if (m_tunnelGameServer.detector == old) {
        m_tunnelGameServer.detector.reset();
    }
    if (m_tunnelGameServer.session) {
        // Not from inside the closing session's own call: released on a later turn.
        std::shared_ptr<FlowSession> closing = std::move(m_tunnelGameServer.session);
        if (m_ioContext) {
            // The posted function holds the session, which therefore lives until release has run.
            boost::asio::post(*m_ioContext, [closing] { closing->release(); });
        }
    }
    // The old detector is already stopped here; a copy without a destination has nothing to open a
    // flow to.
    if (!m_ioContext || !copy->destination()) {
        return false;
    }
    // A flow that keeps closing at once is taken up again later and later, not in a loop.
    const auto now = std::chrono::steady_clock::now();
    // A zero m_lastRestart means that there was no restart yet, so the first closing is never
    // quick. Later ones are quick when less than restartBackoffLimit has passed since the last
    // restart began.
    const bool quick =
        m_lastRestart.time_since_epoch().count() != 0 && now - m_lastRestart < m_timing.restartBackoffLimit;
    // One flow that lasts long enough sets the count back to 0, and the next restart then waits 0
    // ms.
    m_quickRestarts = quick ? m_quickRestarts + 1 : 0;
    auto wait = std::chrono::milliseconds(0);
    if (m_quickRestarts > 0) {
        // The wait doubles with each quick closing in a row: the first waits restartBackoff, the
        // second twice and the third four times that, up to restartBackoffLimit. Holding the shift
        // at 15 keeps the factor at 32768 or less, however long the row gets.
        wait = m_timing.restartBackoff * (1U << std::min<uint32_t>(m_quickRestarts - 1, 15));
        wait = std::min(wait, m_timing.restartBackoffLimit);
    }
    if (!m_restartTimer) {
        m_restartTimer = std::make_unique<boost::asio::steady_timer>(*m_ioContext);
    }
    // Setting a new expiry cancels a wait still pending; its handler gets an error and starts
    // nothing, so only the latest copy is restarted. Even a wait of 0 goes through the timer,
    // which keeps the new flow from being opened inside the closing flow's call.
    m_restartTimer->expires_after(wait);
    std::weak_ptr<int> alive = m_lifetime;
    m_restartTimer->async_wait([this, alive, copy](const boost::system::error_code& error) {
        if (!error && !alive.expired()) {
            startRestartedDetector(copy);
        }
    });
    return true;
}

// Opens a new tunnel flow for the copy when the restart timer expires. The static cast holds
// because restartGameDetector, which arms the timer, passes a GameDelayDetector.
void DelayDetectionManager::startRestartedDetector(const std::shared_ptr<DelayDetector>& copyDetector)
{
    auto copy = std::static_pointer_cast<GameDelayDetector>(copyDetector);
    if (!m_intermediary) {
        KV_LOG_ERROR("m_intermediary is nullptr");
        return;
    }
    // Taken when the restart begins, not when the timer was armed, so the back-off wait does not
    // count towards the time by which restartGameDetector judges the next closing.
    m_lastRestart = std::chrono::steady_clock::now();
    copy->init(m_ioContext, interval(), "", 0, "");
    std::weak_ptr<int> alive = m_lifetime;
    // Set on the copy as well, so that the closing of this flow leads to a further restart.
    copy->setRestartCallback([this, alive](const std::shared_ptr<DelayDetector>& old) {
        if (!alive.expired()) {
            restartGameDetector(old);
        }
    });
    // Not null: the timer is armed only for a copy that has a destination.
    std::shared_ptr<EndPointAdapter> target = copy->destination();
    const uint32_t gameId = Singleton<ClientConfigure>::instance()->defaultConfig().m_gameId;
    std::shared_ptr<FlowSession> session =
        openProbeFlow(m_ioContext, copy, hubOutput(*m_intermediary, *target, gameId), target->divertType());
    if (!session) {
        return;
    }
    copy->uploadUdp(nullptr, target);
    // Puts the copy in the tunnel slot, where the next closing or unreachable event looks for it.
    replaceMeasurement(m_tunnelGameServer, TunnelGameServerArchive, Measurement{copy, session});
    KV_LOG_DEBUG("restart game detector success,ip=%s", target->addressText().c_str());
}

} // namespace kvproxy
