// The engine's session bookkeeping (one process-wide object): the records of registered flow
// sessions behind the management session list, the two byte counters of the running speed
// interval behind the "SESSION_SPEED" report, and the BitTorrent traffic counters behind the
// acceleration-stop summary. The engine client attaches to it as an observer when it starts; the
// engine's stop resets it.
//
// Registration: a flow session registers once (while "client"."sessionSize" is not 0) and keeps
// only a weak reference to its record: the list owns the records, and a record stays after its
// flow has ended until the list makes room. The list never holds more than "client"."sessionSize"
// records (the oldest go first), so a long run's list stays bounded.
//
// Engine thread only, except the two speed counters, which any thread may add to.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/Singleton.h"
#include "management/Observer.h"
#include "management/SessionInfo.h"

namespace kvproxy {

class SessionInfoManager : public Singleton<SessionInfoManager>, public Subject {
public:
    static constexpr uint32_t kSpeedInterval = 2; // seconds
    static constexpr uint32_t kKB = 1024;
    static constexpr uint32_t kMB = 1048576;
    static constexpr uint32_t kGB = 1073741824;

    SessionInfoManager() = default;
    ~SessionInfoManager() override = default;

    std::shared_ptr<SessionInfo> addSession(const std::string& area, const uint32_t& destinationHostOrder,
                                            uint16_t port, uint8_t protocol, const std::string& dns);
    // Bytes passed to the local side (index 0) or the relay side (index 1) in this interval;
    // wraps at 2^32. Other indexes are ignored.
    void addCounter(const uint32_t& value, uint32_t index);
    void addTraffic(uint32_t recvBytes, uint32_t sendBytes, uint32_t recvPackets, uint32_t sendPackets);

    // {"send":{"value":"x.xx","unit":"KB/s"},"receive":{...}} of the interval; changes nothing.
    std::string speedJson() const;
    // Both speed counters back to 0 (the report does it after each document).
    void resetSpeed();
    static double calcSpeed(uint32_t bytes, uint32_t unit);
    // {"recvBytesCount":n,"sendBytesCount":n,"recvPkgCount":n,"sendPkgCount":n}, or "" when no
    // BitTorrent byte was counted.
    std::string btPacketsInfo() const;
    std::vector<std::shared_ptr<SessionInfo>> getSessionList() const;
    // Drops records, observers and every counter.
    void reset();

    uint32_t speedCounter(uint32_t index) const { return m_speed[index & 1].load(std::memory_order_relaxed); }

private:
    void expire(uint32_t limit);

    std::list<std::shared_ptr<SessionInfo>> m_sessions; // oldest first
    std::atomic<uint32_t> m_speed[2] = {0, 0};          // 0 receive, 1 send
    uint32_t m_recvBytesCount = 0;
    uint32_t m_sendBytesCount = 0;
    uint32_t m_recvPkgCount = 0;
    uint32_t m_sendPkgCount = 0;
};

} // namespace kvproxy
