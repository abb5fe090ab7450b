// The engine's session clock: a count of housekeeping cycles (one a second while the gateway
// runs), never reset. Sessions keep their idle and linger deadlines in its units. Written only by
// the gateway's housekeeping timer; read from anywhere without a lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace kvproxy {

extern std::atomic<uint64_t> g_sessionClock;

} // namespace kvproxy
