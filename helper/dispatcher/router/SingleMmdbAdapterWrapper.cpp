// One-time opening of the geoip database.
#include "dispatcher/router/SingleMmdbAdapterWrapper.h"

namespace kvproxy {

void SingleMmdbAdapterWrapper::init(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_initialised.load(std::memory_order_relaxed)) {
        return;
    }
    m_adapter = std::make_shared<MmdbAdapter>(path);
    // The flag is set even when the adapter could not open its file, so a failed first path is not
    // retried and lookups through it answer empty.
    m_initialised.store(true, std::memory_order_release);
}

MmdbAdapter* SingleMmdbAdapterWrapper::adapter() const
{
    return m_initialised.load(std::memory_order_acquire) ? m_adapter.get() : nullptr;
}

} // namespace kvproxy
