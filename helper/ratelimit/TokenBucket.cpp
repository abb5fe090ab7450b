// Token bucket refill on the monotonic clock, in whole milliseconds and whole bytes.
#include "ratelimit/TokenBucket.h"

#include <algorithm>

namespace kvproxy {

namespace {

int64_t wholeMilliseconds(TokenBucket::Clock::time_point when)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

} // namespace

TokenBucket::TokenBucket(double bytesPerMillisecond, uint64_t capacityBytes, Clock::time_point now)
    : m_rate(bytesPerMillisecond), m_capacity(capacityBytes), m_tokens(capacityBytes), m_lastRefill(now)
{
}

uint64_t TokenBucket::available(Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    refillLocked(now);
    return m_tokens;
}

bool TokenBucket::consume(uint64_t n, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    refillLocked(now);
    if (m_tokens < n) {
        return false;
    }
    m_tokens -= n;
    return true;
}

void TokenBucket::refillLocked(Clock::time_point now)
{
    const int64_t elapsed = wholeMilliseconds(now) - wholeMilliseconds(m_lastRefill);
    if (elapsed <= 0) {
        return;
    }
    const double add = static_cast<double>(elapsed) * m_rate;
    // Below one whole byte the refill time stays, so short intervals add up.
    if (add < 1.0) {
        return;
    }
    // A long pause fills the bucket (and a huge product is never cast to an integer).
    m_tokens = add >= static_cast<double>(m_capacity) ? m_capacity
                                                      : std::min(m_capacity, m_tokens + static_cast<uint64_t>(add));
    m_lastRefill = now;
}

} // namespace kvproxy
