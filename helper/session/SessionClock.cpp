/*
 * Counts seconds in one atomic, read and stepped in relaxed order because it publishes no other
 * data.
 */
#include "session/SessionClock.h"

#include <atomic>

namespace kvproxy {

namespace {

std::atomic<uint64_t> g_seconds{0};

} // namespace

uint64_t sessionClock()
{
    return g_seconds.load(std::memory_order_relaxed);
}

void advanceSessionClock()
{
    g_seconds.fetch_add(1, std::memory_order_relaxed);
}

} // namespace kvproxy
