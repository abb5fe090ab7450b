// The engine-wide rate limiter: one token bucket per direction (upload, download). A direction
// without a bucket is not limited.
#pragma once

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
    // Drops both buckets (engine stop).
    void clear();

    std::shared_ptr<TokenBucket> upload() const { return m_upload; }
    std::shared_ptr<TokenBucket> download() const { return m_download; }

private:
    std::shared_ptr<TokenBucket> m_upload;
    std::shared_ptr<TokenBucket> m_download;
};

} // namespace kvproxy
