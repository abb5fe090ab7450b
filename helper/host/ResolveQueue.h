// The bounded queue of domains that wait for the hosts-override resolver thread: a
// single-producer, single-consumer ring. Only the engine thread adds, only the resolver thread
// takes, so neither side takes a lock: each side moves its own position and reads the other's
// with acquire ordering, which also publishes the slot's text. 101 slots hold at most
// kCapacity = 100 domains (full when the slot after the write position is the read position).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

namespace kvproxy {

class ResolveQueue {
public:
    static constexpr size_t kCapacity = 100;

    // Producer side. False (and nothing added) when the queue is full.
    bool push(std::string domain)
    {
        const size_t write = m_write.load(std::memory_order_relaxed);
        const size_t next = (write + 1) % kSlots;
        if (next == m_read.load(std::memory_order_acquire)) {
            return false;
        }
        m_slots[write] = std::move(domain);
        m_write.store(next, std::memory_order_release);
        return true;
    }

    // Consumer side.
    std::optional<std::string> pop()
    {
        const size_t read = m_read.load(std::memory_order_relaxed);
        if (read == m_write.load(std::memory_order_acquire)) {
            return std::nullopt;
        }
        std::string domain = std::move(m_slots[read]);
        m_slots[read] = std::string();
        m_read.store((read + 1) % kSlots, std::memory_order_release);
        return domain;
    }

    // Takes every domain out and drops it. Consumer side: only while no other thread takes.
    void clear()
    {
        while (pop()) {
        }
    }

private:
    static constexpr size_t kSlots = kCapacity + 1;
    // Each position on a cache line of its own, so the two sides do not bounce one line.
    static constexpr size_t kCacheLine = 64;

    std::array<std::string, kSlots> m_slots;
    alignas(kCacheLine) std::atomic<size_t> m_write{0};
    alignas(kCacheLine) std::atomic<size_t> m_read{0};
};

} // namespace kvproxy
