// The gateway's timers: the stack's protocol timers, the session clock with the sweep of expired
// sessions, the waits for answers to the tunnel questions, and the share device's presence.
#include <arpa/inet.h>

#include <chrono>
#include <limits>

#include "common/AsioTimer.h"
#include "common/ClientConfigure.h"
#include "common/EventUpLoad.h"
#include "common/FarloLog.h"
#include "lwip/LwipManager.h"
#include "lwip/LwipTcp.h"
#include "lwip/ip4_frag.h"
#include "lwip/ip6_frag.h"
#include "lwip/nd6.h"
#include "redirect/RedirectManager.h"
#include "session/FlowSession.h"
#include "session/SessionClock.h"

namespace kvproxy {

namespace {

constexpr int64_t kNeverSeen = std::numeric_limits<int64_t>::min();

int64_t steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void LwipManager::startTimers()
{
    std::weak_ptr<LwipManager> weak = shared_from_this(); // bad_weak_ptr when not shared
    m_timerCycles = 0;
    m_stackTimer->async_wait_times(AsioClock::duration(kStackTimerTicks), [weak] {
        if (auto self = weak.lock()) {
            self->stackTimerCycle();
        }
    });
    m_housekeepingTimer->async_wait_times(AsioClock::duration(kHousekeepingTicks), [weak] {
        if (auto self = weak.lock()) {
            self->housekeepingCycle();
        }
    });
}

void LwipManager::stackTimerCycle()
{
    const uint64_t cycle = ++m_timerCycles;
    tcp_tmr();
    // The reassembly and neighbour timers want one run a second: every fourth quarter second,
    // and only here (running them from the housekeeping cycle too would age fragments twice).
    if (cycle % 4 == 0) {
        ip_reass_tmr();
        nd6_tmr();
        ip6_reass_tmr();
        ++m_reassemblyRuns;
    }
}

void LwipManager::housekeepingCycle()
{
    advanceSessionClock();
    sweepSessions();
    if (m_redirectManager) {
        m_redirectManager->releaseSession();
    }
    const uint64_t now = sessionClock();
    m_questionWaits.check(now);
    for (auto it = m_hostAddresses.begin(); it != m_hostAddresses.end();) {
        it = it->second.expires <= now ? m_hostAddresses.erase(it) : std::next(it);
    }
    for (auto it = m_pendingTcp.begin(); it != m_pendingTcp.end();) {
        // A waiting connection that ended is forgotten here at the latest.
        it = it->second->isClosed() ? m_pendingTcp.erase(it) : std::next(it);
    }
}

void LwipManager::sweepSessions()
{
    for (auto& released : m_sweep.run(m_sessions, sessionClock())) {
        const std::shared_ptr<FlowSession>& session = released.second;
        session->printStat();
        if (session->getDivertType() == "cn2_download") {
            m_cn2DownloadBytes += session->getReceiveBytes();
        }
        session->close();
    }
}

// ---- share device ----------------------------------------------------------------------------

bool LwipManager::isShareDevice(uint32_t sourceNetworkOrder)
{
    if (m_shareDeviceIp == 0) {
        const std::string& text = Singleton<ClientConfigure>::instance()->m_shareClientIp;
        if (text.empty()) {
            return false;
        }
        in_addr parsed{};
        if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) {
            // An address we cannot read matches no device: share-mode flows then stay local
            // rather than every device on the network getting the share device's treatment.
            KV_LOG_ERROR("地址转换失败!");
            return false;
        }
        m_shareDeviceIp = parsed.s_addr;
        KV_LOG_INFO("shareDeviceIp %s:%x", text.c_str(), m_shareDeviceIp);
    }
    if (sourceNetworkOrder != m_shareDeviceIp) {
        return false;
    }
    if (m_shareDeviceLastSeen == kNeverSeen) {
        m_deviceIdleTimer = std::make_shared<AsioTimer>(*m_ioContext);
        startShareDeviceTimer();
    }
    m_shareDeviceLastSeen = steadyNowNs();
    return true;
}

bool LwipManager::hasDeviceIdleTimer() const
{
    return m_deviceIdleTimer != nullptr && !m_deviceIdleTimer->isHalted();
}

void LwipManager::startShareDeviceTimer()
{
    if (!m_deviceIdleTimer || m_deviceIdleTimer->isHalted()) {
        return;
    }
    std::weak_ptr<LwipManager> weak = weak_from_this();
    m_deviceIdleTimer->async_wait_times(AsioClock::duration(kDeviceIdleTicks), [weak] {
        if (auto self = weak.lock()) {
            self->checkShareDeviceIdle();
        }
    });
}

void LwipManager::checkShareDeviceIdle()
{
    checkShareDeviceIdleAt(steadyNowNs());
}

void LwipManager::checkShareDeviceIdleAt(int64_t now)
{
    if (m_shareDeviceLastSeen == kNeverSeen || now - m_shareDeviceLastSeen <= kShareDeviceIdleNs) {
        return;
    }
    KV_LOG_INFO("more than 600s passed, device disconnected");
    reportShareDeviceState(false);
    m_shareDeviceLastSeen = kNeverSeen;
    m_deviceType.clear();
    // The presence ended: its timer ends with it (the next presence starts a new one).
    if (m_deviceIdleTimer) {
        m_deviceIdleTimer->halt();
        m_deviceIdleTimer.reset();
    }
}

void LwipManager::detectShareDeviceType(const std::string& name)
{
    if (!m_deviceType.empty()) {
        return;
    }
    for (const DeviceTypeRule& rule : m_deviceTypeRules) {
        if (!rule.domain.empty() && name.find(rule.domain) != std::string::npos) {
            KV_LOG_INFO("device type is %s", rule.type.c_str());
            m_deviceType = rule.type;
            reportShareDeviceState(true);
            return;
        }
    }
}

void LwipManager::reportShareDeviceState(bool connecting)
{
    if (m_deviceType.empty()) {
        return;
    }
    std::string json = "{\"DeviceType\":\"";
    for (char c : m_deviceType) {
        if (c == '"' || c == '\\') {
            json += '\\';
        }
        json += c;
    }
    json += "\",\"IsConnecting\":";
    json += connecting ? "true}" : "false}";
    Singleton<EventUpLoad>::instance()->upload(0, "REPORT_MAC_SHARE_DEVICE_STATE", json);
    KV_LOG_INFO("report share mode deive state:%s", json.c_str());
}

} // namespace kvproxy
