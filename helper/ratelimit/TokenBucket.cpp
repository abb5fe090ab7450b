// Token bucket refill on the monotonic clock.
#include "ratelimit/TokenBucket.h"

#include <algorithm>

namespace kvproxy {

TokenBucket::TokenBucket(double bytesPerMillisecond, double capacityBytes)
    : m_rate(bytesPerMillisecond), m_capacity(capacityBytes), m_tokens(capacityBytes), m_lastRefill(Clock::now())
{
}

double TokenBucket::available()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    refillLocked(Clock::now());
    return m_tokens;
}

void TokenBucket::refillLocked(Clock::time_point now)
{
    if (now <= m_lastRefill) {
        return;
    }
    const double elapsedMs = std::chrono::duration<double, std::milli>(now - m_lastRefill).count();
    m_tokens = std::min(m_capacity, m_tokens + elapsedMs * m_rate);
    m_lastRefill = now;
}

} // namespace kvproxy
