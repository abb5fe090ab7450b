// What must hold of a KCP control block after any call, whatever the peer sent: the queues stay
// ordered and inside their windows, the counters agree with them, and the timers stay in range.
// Used by the unit tests and by the input fuzz target.
#pragma once

#include <string>

#include "kcp/priv/ikcp_cb.h"

namespace kvtest {

// Empty when every invariant holds, else the first one broken.
inline std::string kcpInvariantViolation(const ikcpcb* kcp)
{
    using kvproxy::kcp::timediff;
    if (kcp->dup < 1 || kcp->dup > 5) {
        return "dup out of 1..5";
    }
    if ((kcp->probe & ~15U) != 0) {
        return "unknown probe bit";
    }
    if (kcp->mss + 24 != kcp->mtu || kcp->buffer.size() < 3 * (kcp->mtu + 24)) {
        return "mtu, mss and buffer disagree";
    }
    if (timediff(kcp->snd_nxt, kcp->snd_una) < 0) {
        return "snd_una past snd_nxt";
    }
    uint32_t expected = kcp->snd_una;
    bool first = true;
    for (const auto& seg : kcp->snd_buf) {
        if (first && seg.header.sn != kcp->snd_una) {
            return "snd_una is not the first unacknowledged sn";
        }
        if (!first && timediff(seg.header.sn, expected) <= 0) {
            return "snd_buf out of order";
        }
        if (timediff(seg.header.sn, kcp->snd_nxt) >= 0) {
            return "snd_buf holds an sn not yet sent";
        }
        expected = seg.header.sn;
        first = false;
    }
    if (kcp->snd_buf.empty() && kcp->snd_una != kcp->snd_nxt) {
        return "empty snd_buf but snd_una != snd_nxt";
    }
    if (kcp->snd_buf.size() > kcp->snd_wnd) {
        return "more in flight than the send window";
    }
    for (const auto& seg : kcp->snd_queue) {
        if (seg.data.size() > kcp->mss) {
            return "queued segment above the MSS"; // callers here never lower the MTU with data queued
        }
    }
    if (kcp->rcv_queue.size() > kcp->rcv_wnd) {
        return "rcv_queue beyond the receive window";
    }
    uint32_t prev = 0;
    first = true;
    for (const auto& seg : kcp->rcv_buf) {
        if (timediff(seg.header.sn, kcp->rcv_nxt) < 0 || timediff(seg.header.sn, kcp->rcv_nxt + kcp->rcv_wnd) >= 0) {
            return "rcv_buf segment outside the receive window";
        }
        if (!first && timediff(seg.header.sn, prev) <= 0) {
            return "rcv_buf out of order or repeated";
        }
        prev = seg.header.sn;
        first = false;
    }
    if (!kcp->rcv_buf.empty() && kcp->rcv_buf.front().header.sn == kcp->rcv_nxt &&
        kcp->rcv_queue.size() < kcp->rcv_wnd) {
        return "an in-order segment left in rcv_buf";
    }
    if (kcp->rx_rto < kcp->rx_minrto || kcp->rx_rto > 60000 || kcp->rx_srtt < 0 || kcp->rx_rttval < 0) {
        return "rto estimator out of range";
    }
    return {};
}

} // namespace kvtest
