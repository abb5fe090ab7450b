// The process-wide geoip database, opened by the first dispatcher that names one. Later paths are
// ignored: a changed database takes effect in a new process.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "common/Singleton.h"
#include "divert/MmdbAdapter.h"

namespace kvproxy {

class SingleMmdbAdapterWrapper {
public:
    // Opens the database on the first call only.
    void init(const std::string& path);
    // The adapter once init has run, else null. Lock-free: the adapter is published before the
    // initialised flag (release/acquire).
    MmdbAdapter* adapter() const;

private:
    std::mutex m_mutex;
    std::atomic<bool> m_initialised{false};
    std::shared_ptr<MmdbAdapter> m_adapter;
};

} // namespace kvproxy
