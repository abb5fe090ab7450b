// One direction's token bucket of the engine-wide rate limiter: a rate in bytes per millisecond
// and a capacity in bytes, starting full.
#pragma once

#include <chrono>
#include <mutex>

namespace kvproxy {

class TokenBucket {
public:
    using Clock = std::chrono::steady_clock;

    TokenBucket(double bytesPerMillisecond, double capacityBytes);

    double rate() const { return m_rate; }
    double capacity() const { return m_capacity; }
    // Tokens held now, after the refill for the time since the last refill.
    double available();

private:
    void refillLocked(Clock::time_point now);

    const double m_rate;
    const double m_capacity;
    std::mutex m_mutex; // sessions on several threads draw from one bucket
    double m_tokens;
    Clock::time_point m_lastRefill;
};

} // namespace kvproxy
