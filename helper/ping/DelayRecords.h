// The bookkeeping of a relay session's two ping lines ("local", straight to the node, and
// "tunnel", through the relay tunnel): one record per 3-second step with the fate of that step's
// two pings, the loss and delay statistics over the records of the last 120 seconds, and the
// report documents built from them. Times are monotonic nanoseconds, passed in by the caller.
// Engine thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace kvproxy {

// One step's record. A delay is in milliseconds, or one of the two marks below.
struct NetFlowInfo {
    static constexpr uint32_t kWaiting = 0xFFFFFFFE;
    static constexpr uint32_t kLost = 0xFFFFFFFF;

    uint32_t localDelay = kWaiting;
    uint32_t tunnelDelay = kWaiting;
    // When that line's ping left (ns, whole milliseconds); 0 when the line did not exist.
    int64_t localSendTime = 0;
    int64_t tunnelSendTime = 0;
};

class DelayRecords {
public:
    // A record older than this (either line's send time) leaves the window.
    static constexpr int64_t kWindowNs = 120'000'999'999;

    // The record of a new step under `key` (the step's ping text), replacing one under that key.
    std::shared_ptr<NetFlowInfo> add(const std::string& key);
    // A ping came back on `lineName` carrying `payload`. Only the first answer of a ping still
    // waiting counts; anything else (unknown payload, second answer, another line) is ignored.
    void onReply(const std::string& payload, const std::string& lineName, int64_t nowNs);
    // Every ping still waiting, of each record sent up to `nowNs`, is marked lost.
    void markLost(int64_t nowNs);
    // Takes the records past the window out of the statistics and drops them, oldest first.
    void expire(int64_t nowNs);
    // The last two records (in key order) both show the line's ping lost; false with fewer than two.
    bool lastTwoLost(bool tunnel) const;
    // The report document: the current form for "DELAY_DETECTION_CURRENT", else the average form.
    std::string buildDocument(const std::string& eventName, const std::string& nodeAddress) const;
    // Zeroes the statistics; the records stay (and leave the window as usual).
    void resetStatistics();

    size_t size() const { return m_records.size(); }
    bool empty() const { return m_records.empty(); }
    int32_t localLossTimes() const { return m_localLossTimes; }
    int32_t tunnelLossTimes() const { return m_tunnelLossTimes; }

private:
    std::map<std::string, std::shared_ptr<NetFlowInfo>> m_records;
    int32_t m_localLossTimes = 0;
    int32_t m_tunnelLossTimes = 0;
    int64_t m_localDelaySum = 0;
    int64_t m_localDelayCount = 0;
    int64_t m_tunnelDelaySum = 0;
    int64_t m_tunnelDelayCount = 0;
};

} // namespace kvproxy
