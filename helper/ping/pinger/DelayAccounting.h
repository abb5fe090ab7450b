// The running delay figures of one measured target: pings sent and lost, the smallest, largest
// and average delay since the start, and a window of the last 1,200 delays for the median and the
// deviation. The pinger keeps one per destination, the detectors that ping through a tunnel or by
// UDP keep their own. Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace kvproxy {

// Delays in whole milliseconds; -1 while no delay has been booked.
struct PingSummary {
    uint32_t sent = 0;
    uint32_t lost = 0;
    int32_t minDelay = -1;
    int32_t maxDelay = -1;
    int32_t avgDelay = -1;
};

class DelayAccounting {
public:
    static constexpr size_t kWindow = 1200;

    void countSent() { ++m_summary.sent; }
    void countLost() { ++m_summary.lost; }

    // Books one delay. A negative delay cannot be a round trip and is refused (false). The
    // average is taken over every delay booked since the start (the sum never shrinks when the
    // window drops one): the sum divided by the answered pings (sent - lost), or by the delays
    // booked when late or repeated replies leave no answered ping to divide by.
    bool book(int64_t delayMs);

    const PingSummary& summary() const { return m_summary; }
    const std::deque<uint32_t>& delays() const { return m_delays; }
    uint64_t sum() const { return m_sum; }

private:
    PingSummary m_summary;
    uint64_t m_sum = 0;
    uint64_t m_booked = 0;
    std::deque<uint32_t> m_delays;
};

} // namespace kvproxy
