/*
 * Counts each drop and writes a line only from within a drop, so drops held back after a line wait
 * for a later one past the interval.
 */
#include "common/DropReport.h"

#include "common/FarloLog.h"

namespace kvproxy {

void DropReport::dropped(size_t bytes, size_t queued)
{
    ++m_total;
    ++m_unreported;
    m_unreportedBytes += bytes;
    const Clock::time_point now = Clock::now();
    // The m_reported test lets the very first drop through, whatever the clock reads.
    if (m_reported && now - m_lastLine < std::chrono::milliseconds(kIntervalMs)) {
        return;
    }
    KV_LOG_WARN("%s full (%zu waiting): %llu datagrams (%llu bytes) dropped", m_what, queued,
                static_cast<unsigned long long>(m_unreported), static_cast<unsigned long long>(m_unreportedBytes));
    m_reported = true;
    m_lastLine = now;
    m_unreported = 0;
    m_unreportedBytes = 0;
}

} // namespace kvproxy
