// The line for datagrams a full queue drops: the first drop is logged at once, later ones are
// counted and summed in at most one line every kIntervalMs, so a flood of drops costs a counter,
// not a line each. One per queue; not thread-safe (the queue's own thread only).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kvproxy {

class DropReport {
public:
    static constexpr int64_t kIntervalMs = 5000;
    using Clock = std::chrono::steady_clock;

    // `what` (static storage) names the queue in the line, e.g. "multi-link tls link queue".
    explicit DropReport(const char* what) : m_what(what) {}

    // One datagram of `bytes` dropped; `queued` is what the queue held (in its own unit).
    void dropped(size_t bytes, size_t queued);
    // Drops counted since the queue was made.
    uint64_t total() const { return m_total; }

private:
    const char* m_what;
    uint64_t m_total = 0;
    uint64_t m_unreported = 0;
    uint64_t m_unreportedBytes = 0;
    bool m_reported = false;
    Clock::time_point m_lastLine{};
};

} // namespace kvproxy
