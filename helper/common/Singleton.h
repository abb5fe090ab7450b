// Process-wide objects (configuration, logger, managers) are created on first use by instance()
// and live until the process ends.
#pragma once

#include <atomic>
#include <mutex>

namespace kvproxy {

template <typename T> class Singleton {
public:
    // Returns the one T, creating it on the first call. The first test takes no lock; it is an
    // atomic acquire load, so a thread that sees the pointer also sees the finished object.
    // A throwing constructor leaves no object behind and the next call tries again.
    static T* instance()
    {
        T* value = s_value.load(std::memory_order_acquire);
        if (value != nullptr) {
            return value;
        }
        std::lock_guard<std::mutex> lock(s_mutex);
        value = s_value.load(std::memory_order_relaxed);
        if (value == nullptr) {
            value = new T();
            s_value.store(value, std::memory_order_release);
        }
        return value;
    }

    // Destroys the object so that the next instance() makes a fresh one. Only for the few
    // singletons whose owner tears them down at engine stop; the caller guarantees that no other
    // thread still uses the old object.
    static void resetInstance()
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        delete s_value.exchange(nullptr, std::memory_order_acq_rel);
    }

protected:
    Singleton() = default;

private:
    static inline std::atomic<T*> s_value{nullptr};
    static inline std::mutex s_mutex;
};

} // namespace kvproxy
