// The running delay figures (see the header).
#include "ping/pinger/DelayAccounting.h"

#include <algorithm>
#include <limits>

namespace kvproxy {

// Folds each round trip into the running minimum, maximum and average and into a window that drops
// its oldest entry when full.
bool DelayAccounting::book(int64_t delayMs)
{
    if (delayMs < 0) {
        return false;
    }
    const auto delay = static_cast<uint32_t>(std::min<int64_t>(delayMs, std::numeric_limits<int32_t>::max()));
    const auto signedDelay = static_cast<int32_t>(delay);
    m_sum += delay;
    ++m_booked;
    if (m_delays.size() >= kWindow) {
        m_delays.pop_front();
    }
    m_delays.push_back(delay);
    if (m_summary.minDelay < 1 || signedDelay < m_summary.minDelay) {
        m_summary.minDelay = signedDelay;
    }
    if (m_summary.maxDelay < 1 || signedDelay > m_summary.maxDelay) {
        m_summary.maxDelay = signedDelay;
    }
    if (m_summary.avgDelay > 0) {
        // With 5 sent, 2 lost and a sum of 90, the average is 90 / 3 = 30. With 3 sent and 3 lost,
        // m_booked divides instead, and it is at least 1 here.
        const uint64_t answered = m_summary.sent > m_summary.lost ? m_summary.sent - m_summary.lost : m_booked;
        m_summary.avgDelay = static_cast<int32_t>(m_sum / answered);
    } else {
        m_summary.avgDelay = signedDelay;
    }
    return true;
}

} // namespace kvproxy
