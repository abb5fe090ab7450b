/*
 * Holds the process's single session counter, which starts at zero.
 */
#include "common/SessionClock.h"

namespace kvproxy {

std::atomic<uint64_t> g_sessionClock{0};

} // namespace kvproxy
