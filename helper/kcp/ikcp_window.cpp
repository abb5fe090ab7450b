// Windows: how much may be in flight (the peer's receive window and the congestion window), the
// congestion window's growth and cuts, and asking a peer whose window closed to announce it again.
#include <algorithm>

#include "kcp/priv/ikcp_cb.h"

using namespace kvproxy::kcp;

namespace kvproxy::kcp {

void scheduleWindowProbe(ikcpcb* kcp)
{
    if (kcp->rmt_wnd != 0) {
        kcp->ts_probe = 0;
        kcp->probe_wait = 0;
        return;
    }
    // The peer's window answer may be lost; ask again with a backoff of 1.5x up to two minutes.
    if (kcp->probe_wait == 0) {
        kcp->probe_wait = kProbeInit;
        kcp->ts_probe = kcp->current + kcp->probe_wait;
    } else if (timediff(kcp->current, kcp->ts_probe) >= 0) {
        kcp->probe_wait = std::max(kcp->probe_wait, kProbeInit);
        kcp->probe_wait += kcp->probe_wait / 2;
        kcp->probe_wait = std::min(kcp->probe_wait, kProbeLimit);
        kcp->ts_probe = kcp->current + kcp->probe_wait;
        kcp->probe |= kAskSend;
    }
}

uint32_t sendWindow(const ikcpcb* kcp)
{
    uint32_t window = std::min(kcp->snd_wnd, kcp->rmt_wnd);
    if (kcp->nocwnd == 0) {
        window = std::min(kcp->cwnd, window);
    }
    return window;
}

void growCongestionWindow(ikcpcb* kcp)
{
    if (kcp->cwnd >= kcp->rmt_wnd) {
        return;
    }
    const uint32_t mss = kcp->mss;
    if (kcp->cwnd < kcp->ssthresh) {
        // Slow start: one segment per acknowledging datagram.
        ++kcp->cwnd;
        kcp->incr += mss;
    } else {
        // Congestion avoidance: about one segment per window of acknowledgements.
        kcp->incr = std::max(kcp->incr, mss);
        kcp->incr += (mss * mss) / kcp->incr + (mss / 16);
        if ((kcp->cwnd + 1) * mss <= kcp->incr) {
            kcp->cwnd = (kcp->incr + mss - 1) / (mss > 0 ? mss : 1);
        }
    }
    if (kcp->cwnd > kcp->rmt_wnd) {
        kcp->cwnd = kcp->rmt_wnd;
        kcp->incr = kcp->rmt_wnd * mss;
    }
}

void shrinkCongestionWindow(ikcpcb* kcp, uint32_t fastResent, uint32_t resendThreshold, bool lost)
{
    if (fastResent > 0) {
        // Fast recovery: half of what is in flight, inflated by the skips that triggered it.
        const uint32_t inflight = kcp->snd_nxt - kcp->snd_una;
        kcp->ssthresh = std::max(inflight / 2, kThreshMin);
        kcp->cwnd = kcp->ssthresh + resendThreshold;
        kcp->incr = kcp->cwnd * kcp->mss;
    }
    if (lost) {
        // A timeout: back to one segment.
        kcp->ssthresh = std::max(kcp->cwnd / 2, kThreshMin);
        kcp->cwnd = 1;
        kcp->incr = kcp->mss;
    }
    if (kcp->cwnd < 1) {
        kcp->cwnd = 1;
        kcp->incr = kcp->mss;
    }
}

} // namespace kvproxy::kcp
