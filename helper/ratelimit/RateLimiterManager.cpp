// Setting and dropping the rate limiter's buckets.
#include "ratelimit/RateLimiterManager.h"

#include "common/FarloLog.h"

namespace kvproxy {

namespace {

// Turns limits in kilobytes per second into shared token buckets, one for each direction. A limit
// of 1000 gives 1000 * 1024 / 1000 = 1024 bytes per millisecond.
std::shared_ptr<TokenBucket> makeBucket(uint32_t kiloBytesPerSecond)
{
    // kilobytes per second -> bytes per millisecond
    const double rate = static_cast<double>(kiloBytesPerSecond) * 1024.0 / 1000.0;
    return std::make_shared<TokenBucket>(rate, RateLimiterManager::kCapacityBytes);
}

} // namespace

void RateLimiterManager::setLimit(uint32_t uploadKBps, uint32_t downloadKBps)
{
    if (uploadKBps != 0) {
        m_upload = makeBucket(uploadKBps);
    }
    if (downloadKBps != 0) {
        m_download = makeBucket(downloadKBps);
    }
    KV_LOG_INFO("upLimit:%d, downLimit:%d", static_cast<int>(uploadKBps), static_cast<int>(downloadKBps));
}

void RateLimiterManager::clear()
{
    // Only the manager's own pointers go: a handler that already took a bucket goes on paying from
    // it.
    m_upload.reset();
    m_download.reset();
    m_totalLimit.store(0);
}

} // namespace kvproxy
