// Per-process flow identifiers.
#include "common/FlowId.h"

#include <atomic>
#include <random>

namespace kvproxy {

namespace {

uint64_t firstFlowId()
{
    std::random_device entropy; // /dev/urandom on Linux
    const uint64_t processTag = entropy();
    return makeU64(1, processTag & 0xFFFFFFFFu);
}

} // namespace

uint64_t newFlowId()
{
    // Counting on into the high half after 2^32 flows keeps every identifier of a run distinct.
    static std::atomic<uint64_t> next{firstFlowId()};
    return next.fetch_add(1, std::memory_order_relaxed);
}

} // namespace kvproxy
