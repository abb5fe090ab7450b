// One direction's token bucket of the engine-wide rate limiter: a rate in bytes per millisecond
// and a capacity in bytes, starting full. Shared by every relay tunnel of its direction.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace kvproxy {

class TokenBucket {
public:
    using Clock = std::chrono::steady_clock;

    TokenBucket(double bytesPerMillisecond, uint64_t capacityBytes, Clock::time_point now = Clock::now());

    double rate() const { return m_rate; }
    uint64_t capacity() const { return m_capacity; }
    // Tokens held now, after the refill for the time since the last refill.
    uint64_t available(Clock::time_point now = Clock::now());
    // Refills, then takes n bytes when the bucket holds them (all or nothing).
    bool consume(uint64_t n, Clock::time_point now = Clock::now());

private:
    void refillLocked(Clock::time_point now);

    const double m_rate;
    const uint64_t m_capacity;
    uint64_t m_tokens;
    Clock::time_point m_lastRefill;
    std::mutex m_mutex; // tunnels on several threads draw from one bucket
};

} // namespace kvproxy
