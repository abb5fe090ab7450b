// The search for a game server's detection address (see the header).
#include "ping/detector/GameDetectionDstSelector.h"

#include <algorithm>
#include <cstdlib>

#include "common/FarloLog.h"
#include "common/ip/IPv4Addr.h"
#include "ping/detector/ProbeFlow.h"

namespace kvproxy {

// Looks for an address that answers ping on behalf of a game server: first the server itself,
// directly and through the tunnel, then the other addresses that share its first three numbers,
// batch by batch through the tunnel. The timer drives the search; at each expiry onTimer closes
// the running probes and picks the next step from m_serverReachable and m_stage. Stage 0 waits for
// the server, 1 means candidates remain, 2 that the last batch is out. An answering neighbour cuts
// the wait short through onNeighbour. stop drops the timer made here, so a stopped selector cannot
// search again.
GameDetectionDstSelector::GameDetectionDstSelector(std::shared_ptr<boost::asio::io_context> io,
                                                   std::shared_ptr<IntermediaryBase> hub, uint32_t gameId)
    : m_ioContext(std::move(io)), m_intermediary(std::move(hub)), m_gameId(gameId),
      m_timer(std::make_unique<boost::asio::steady_timer>(*m_ioContext))
{
}

std::vector<std::string> GameDetectionDstSelector::neighbours(const std::string& address)
{
    std::vector<std::string> list;
    const size_t dot = address.rfind('.');
    // Keeps the dot. For a last number of 7 the list holds 1 to 254 without 7, 253 addresses;
    // start has checked by then that the text is an IPv4 address.
    const std::string prefix = address.substr(0, dot + 1);
    const long own = std::strtol(address.c_str() + dot + 1, nullptr, 10);
    for (long n = 1; n <= 254; ++n) {
        if (n != own) {
            list.push_back(prefix + std::to_string(n));
        }
    }
    return list;
}

bool GameDetectionDstSelector::start(const EndPointAdapter& gameServer, const std::string& area,
                                     ResultCallback callback)
{
    m_gameServer = gameServer;
    const std::string address = gameServer.addressText();
    // The unspecified address stands for a flow without one: there is no server to search for.
    if (address.empty() || address == "0.0.0.0" || !IPv4::readAddress(address)) {
        KV_LOG_ERROR("game server ip is empty");
        return false;
    }
    if (area.empty()) {
        KV_LOG_ERROR("area is empty");
        return false;
    }
    if (!callback) {
        KV_LOG_ERROR("callback is nullptr");
        return false;
    }
    m_area = area;
    m_callback = std::move(callback);
    const std::vector<std::string> more = neighbours(address);
    m_candidates.insert(m_candidates.end(), more.begin(), more.end());
    // The direct test is optional: if its pinger cannot be made, the search goes on through the
    // tunnel.
    try {
        testDirect();
    } catch (const std::exception& e) {
        KV_LOG_ERROR("test game direct connectivity failed,exception=%s", e.what());
    }
    KV_LOG_DEBUG("start from tunnel test game server connectivity,ip=%s", address.c_str());
    testTunnel(address, true);
    m_stage = 0;
    startTimer(kServerWaitMs);
    return true;
}

void GameDetectionDstSelector::testDirect()
{
    const std::string address = m_gameServer.addressText();
    m_directConnectivity = std::make_shared<DirectGameConnectivity>(m_ioContext, address);
    // Weak, because the selector owns the test; a shared pointer in its callback would make the
    // two keep each other alive.
    std::weak_ptr<GameDetectionDstSelector> weak = weak_from_this();
    m_directConnectivity->start([weak](bool reached, const std::string& ip) {
        KV_LOG_INFO("direct game server connectivity result:%d, ip=%s", reached ? 1 : 0, ip.c_str());
        // Success is just noted and acted on when the timer expires; a failure leaves the tunnel
        // test's result as it is.
        if (auto self = weak.lock(); self && reached) {
            self->m_serverReachable = true;
        }
    });
}

void GameDetectionDstSelector::testTunnel(const std::string& address, bool server)
{
    if (!m_intermediary) {
        return;
    }
    std::shared_ptr<EndPointAdapter> target = probeTarget(address, m_area);
    // An address without a target is passed over, as is one without a hub or a session; the timer
    // still moves the search on.
    if (!target) {
        return;
    }
    auto probe = std::make_shared<GameDetectionDstConnectivity>();
    std::shared_ptr<OutputTransportBase> output = hubOutput(*m_intermediary, *target, m_gameId);
    std::shared_ptr<FlowSession> session = openProbeFlow(m_ioContext, probe, output, target->divertType());
    if (!session) {
        return;
    }
    // One probe per address: for a duplicate the new session is released before its probe has sent
    // anything, and the earlier probe stays.
    if (!m_tunnelProbes.emplace(address, std::make_pair(probe, session)).second) {
        session->release();
        return;
    }
    std::weak_ptr<GameDetectionDstSelector> weak = weak_from_this();
    // The server's answer waits for the timer, whereas a neighbour's is reported at once.
    if (server) {
        probe->start(target, [weak](bool reached, const std::string& ip) {
            KV_LOG_INFO("tunnel game server connectivity result:%d, ip=%s", reached ? 1 : 0, ip.c_str());
            if (auto self = weak.lock(); self && reached) {
                self->m_serverReachable = true;
            }
        });
    } else {
        probe->start(target, [weak](bool reached, const std::string& ip) {
            if (auto self = weak.lock()) {
                self->onNeighbour(reached, ip);
            }
        });
    }
}

void GameDetectionDstSelector::testBatch()
{
    const size_t n = std::min(m_candidates.size(), kBatch);
    for (size_t i = 0; i < n; ++i) {
        const std::string address = m_candidates.front();
        m_candidates.erase(m_candidates.begin());
        testTunnel(address, false);
    }
    // Stage 2 still gives the batch just sent its full wait; only the next expiry reports failure.
    m_stage = m_candidates.empty() ? 2 : 1;
    startTimer(kBatchWaitMs);
}

void GameDetectionDstSelector::onNeighbour(bool reached, const std::string& address)
{
    // A reply without the token settles nothing, so the other probes keep their time.
    if (!reached) {
        return;
    }
    // Otherwise the expiry would close this batch and start another although an address has been
    // found.
    if (m_timer) {
        m_timer->cancel();
    }
    if (!m_callback || address.empty()) {
        return;
    }
    KV_LOG_INFO("game server \"%s\" found available detection ip \"%s\"", m_gameServer.addressText().c_str(),
                address.c_str());
    report(true, address);
}

void GameDetectionDstSelector::report(bool found, const std::string& address)
{
    // A copy: the owner may stop (and let go of) the selector from inside the callback.
    const ResultCallback callback = m_callback;
    const EndPointAdapter server = m_gameServer;
    // A failed search passes a null target, but still the server it was for.
    callback(found, found ? probeTarget(address, m_area) : nullptr, server);
}

void GameDetectionDstSelector::startTimer(uint32_t ms)
{
    if (!m_timer) {
        return;
    }
    // Setting a new expiry cancels a wait still pending, so two waits never drive the search at
    // once.
    m_timer->expires_after(std::chrono::milliseconds(ms));
    // The handler holds the selector, which therefore lives at least until the wait ends or is
    // cancelled.
    m_timer->async_wait([self = shared_from_this()](const boost::system::error_code& error) { self->onTimer(error); });
}

void GameDetectionDstSelector::closeBatch()
{
    // Closing the probes drops their callbacks, so late replies to an earlier batch cannot reach
    // onNeighbour.
    for (auto& [address, probe] : m_tunnelProbes) {
        probe.second->release();
        probe.first->close();
    }
    m_tunnelProbes.clear();
    if (m_directConnectivity) {
        m_directConnectivity->stop();
        m_directConnectivity.reset();
    }
}

void GameDetectionDstSelector::onTimer(const boost::system::error_code& error)
{
    // A cancelled wait arrives with an error. An expiry already queued when stop ran does not, and
    // is caught by the cleared callback.
    if (error || !m_callback) {
        return;
    }
    closeBatch();
    // Checked before the stage, so a server that answered within the first wait is reported and no
    // neighbour is tried.
    if (m_serverReachable) {
        KV_LOG_DEBUG("game server \"%s\" can ping", m_gameServer.addressText().c_str());
        report(true, m_gameServer.addressText());
        return;
    }
    switch (m_stage) {
    case 0:
        KV_LOG_DEBUG("game server \"%s\" cannot ping,start test subnet tunnel connectivity",
                     m_gameServer.addressText().c_str());
        testBatch();
        break;
    case 1:
        testBatch();
        break;
    default:
        // All candidates have had their wait without an answer.
        report(false, std::string());
        break;
    }
}

void GameDetectionDstSelector::stop()
{
    if (m_timer) {
        m_timer->cancel();
        // With the timer gone, startTimer does nothing, so no further step can be scheduled.
        m_timer.reset();
    }
    closeBatch();
    m_intermediary.reset();
    m_callback = nullptr;
}

} // namespace kvproxy
