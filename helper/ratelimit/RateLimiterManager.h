// The engine-wide rate limiter: one token bucket per direction (upload, download), and the total
// limit the start asked for. A direction without a bucket is not limited; while no total limit is
// asked for, no relay tunnel pays from the buckets at all.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/Singleton.h"
#include "ratelimit/TokenBucket.h"

namespace kvproxy {

class RateLimiterManager : public Singleton<RateLimiterManager> {
public:
    // Every bucket holds at most this many bytes.
    static constexpr uint64_t kCapacityBytes = 52428800;

    // Limits in kilobytes per second (1 kilobyte = 1024 bytes). Each non-zero limit replaces its
    // direction's bucket with a full one; a zero leaves that direction as it is.
    void setLimit(uint32_t uploadKBps, uint32_t downloadKBps);
    // The start configuration's total limit (kilobytes per second): "total_up_rate_limit", or
    // "total_down_rate_limit" when the first is 0; 0 when the start asked for none.
    void setTotalLimit(uint32_t kiloBytesPerSecond) { m_totalLimit.store(kiloBytesPerSecond); }
    uint32_t totalLimit() const { return m_totalLimit.load(); }
    // Drops both buckets and the total limit (engine stop).
    void clear();

    std::shared_ptr<TokenBucket> upload() const { return m_upload; }
    std::shared_ptr<TokenBucket> download() const { return m_download; }

private:
    std::shared_ptr<TokenBucket> m_upload;
    std::shared_ptr<TokenBucket> m_download;
    std::atomic<uint32_t> m_totalLimit{0};
};

} // namespace kvproxy
