// Intrusive reference counting for engine objects that are shared by pointer: packet buffers
// (atomic count, they cross to the multiplexed tunnel's thread) and single-thread records such as
// address and option lists (plain count). Held through kvproxy::RCPtr (common/RCPtr.h).
#pragma once

#include <atomic>
#include <cstdint>

namespace kvproxy {

// Count changed by atomic operations; objects may be shared and released on any thread.
class thread_safe_refcount {
public:
    void increment() noexcept { m_count.fetch_add(1, std::memory_order_relaxed); }
    // True when this release dropped the last reference. Acquire-release so that every write made
    // by earlier holders is visible to the thread that destroys the object.
    bool decrement() noexcept { return m_count.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    int64_t count() const noexcept { return m_count.load(std::memory_order_relaxed); }

private:
    std::atomic<int64_t> m_count{0};
};

// Plain count for objects that never leave one thread.
class thread_unsafe_refcount {
public:
    void increment() noexcept { ++m_count; }
    bool decrement() noexcept { return --m_count == 0; }
    int64_t count() const noexcept { return m_count; }

private:
    int64_t m_count = 0;
};

// Base of every reference-counted engine object. The count belongs to the object's identity, so a
// copy starts with no references and assignment leaves both counts alone.
template <typename RefCount> class RC {
public:
    RC() noexcept = default;
    RC(const RC&) noexcept {}
    RC& operator=(const RC&) noexcept { return *this; }
    virtual ~RC() = default;

    // Used by RCPtr; rcRelease returns true when the caller must destroy the object.
    void rcAddRef() const noexcept { m_refCount.increment(); }
    bool rcRelease() const noexcept { return m_refCount.decrement(); }
    int64_t useCount() const noexcept { return m_refCount.count(); }

private:
    mutable RefCount m_refCount;
};

} // namespace kvproxy
