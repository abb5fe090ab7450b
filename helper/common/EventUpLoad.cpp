// Process-wide event raising.
#include "common/EventUpLoad.h"

namespace kvproxy {

void EventUpLoad::setCallbacks(Callback callback, DetailedCallback detailed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callback.swap(callback);
    m_detailed.swap(detailed);
    // The old callbacks now sit in the parameters and are destroyed after the lock is released.
}

void EventUpLoad::clearCallbacks()
{
    setCallbacks(nullptr, nullptr);
}

void EventUpLoad::upload(uint32_t code, std::string eventName, std::string message)
{
    Callback callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        callback = m_callback;
    }
    if (callback) {
        callback(code, eventName, message);
    }
}

void EventUpLoad::uploadDetailed(uint32_t code, std::string eventName, int detail, std::string detailText,
                                 std::string message)
{
    DetailedCallback detailed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        detailed = m_detailed;
    }
    if (detailed) {
        detailed(code, eventName, detail, detailText, message);
    }
}

} // namespace kvproxy
