// The clock side: when to flush (ikcp_update, ikcp_check) and the retransmission timeout from RTT
// samples (the RFC 6298 estimator with the interval as its clock granularity).
#include <algorithm>

#include "kcp/priv/ikcp_cb.h"

using namespace kvproxy::kcp;

void ikcp_update(ikcpcb* kcp, uint32_t current)
{
    kcp->current = current;
    if (kcp->updated == 0) {
        kcp->updated = 1;
        kcp->ts_flush = current;
    }
    int32_t slap = timediff(current, kcp->ts_flush);
    if (slap >= 10000 || slap < -10000) {
        // The clock jumped: restart the flush schedule instead of flushing thousands of times.
        kcp->ts_flush = current;
        slap = 0;
    }
    if (slap >= 0) {
        kcp->ts_flush += kcp->interval;
        if (timediff(current, kcp->ts_flush) >= 0) {
            kcp->ts_flush = current + kcp->interval;
        }
        ikcp_flush(kcp);
    }
}

uint32_t ikcp_check(const ikcpcb* kcp, uint32_t current)
{
    if (kcp->updated == 0) {
        return current;
    }
    uint32_t tsFlush = kcp->ts_flush;
    if (timediff(current, tsFlush) >= 10000 || timediff(current, tsFlush) < -10000) {
        tsFlush = current;
    }
    if (timediff(current, tsFlush) >= 0) {
        return current;
    }
    uint32_t minimal = static_cast<uint32_t>(timediff(tsFlush, current));
    for (const Segment& seg : kcp->snd_buf) {
        const int32_t diff = timediff(seg.resendts, current);
        if (diff <= 0) {
            return current;
        }
        minimal = std::min(minimal, static_cast<uint32_t>(diff));
    }
    return current + std::min(minimal, kcp->interval);
}

namespace kvproxy::kcp {

void updateRtt(ikcpcb* kcp, int32_t rtt)
{
    // 64-bit arithmetic: a peer controls the echoed timestamp, so a sample may be close to 2^31 ms
    // and the weighted sums below must not overflow.
    int64_t srtt = kcp->rx_srtt;
    int64_t rttval = kcp->rx_rttval;
    if (srtt == 0) {
        srtt = rtt;
        rttval = rtt / 2;
    } else {
        const int64_t delta = rtt > srtt ? rtt - srtt : srtt - rtt;
        rttval = (3 * rttval + delta) / 4;
        srtt = std::max<int64_t>(1, (7 * srtt + rtt) / 8);
    }
    kcp->rx_srtt = static_cast<int32_t>(srtt);
    kcp->rx_rttval = static_cast<int32_t>(rttval);
    const int64_t rto = srtt + std::max<int64_t>(kcp->interval, 4 * rttval);
    kcp->rx_rto = static_cast<int32_t>(std::clamp<int64_t>(rto, kcp->rx_minrto, kRtoMax));
}

} // namespace kvproxy::kcp
