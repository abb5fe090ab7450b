// The KCP control block and the steps the core's files share. Internal to helper/kcp/ (and to the
// tests that check the block's invariants); users see only ikcp.h.
#pragma once

#include <cstdint>
#include <list>
#include <utility>
#include <vector>

#include "kcp/KcpSegmentCodec.h"
#include "kcp/ikcp.h"

namespace kvproxy::kcp {

// Protocol constants (times in ms, windows in segments).
constexpr uint32_t kRtoNoDelay = 30;  // minimum RTO with nodelay on
constexpr uint32_t kRtoMin = 100;     // minimum RTO with nodelay off
constexpr uint32_t kRtoDefault = 200; // RTO before the first RTT sample
constexpr uint32_t kRtoMax = 60000;
constexpr uint32_t kAskSend = 1;        // probe bit: send a window ask (WASK)
constexpr uint32_t kAskTell = 2;        // probe bit: send a window answer (WINS)
constexpr uint32_t kCtlPushPending = 4; // probe bit: a CTL PUSH announcing dup is pending
constexpr uint32_t kCtlAckOwed = 8;     // probe bit: a CTL ACK is owed to the peer
constexpr uint32_t kWndSnd = 32;
constexpr uint32_t kWndRcv = 128; // also the fragment limit of one message
constexpr uint32_t kMtuDefault = 1400;
constexpr uint32_t kInterval = 100;
constexpr uint32_t kDeadLink = 20;
constexpr uint32_t kThreshInit = 2;
constexpr uint32_t kThreshMin = 2;
constexpr uint32_t kProbeInit = 7000;    // first wait before asking a zero window again
constexpr uint32_t kProbeLimit = 120000; // longest wait between window asks
constexpr int kFastAckLimit = 5;         // fast resends of one segment at most

// Signed distance from earlier to later on the 32-bit wrapping clock and sequence space.
inline int32_t timediff(uint32_t later, uint32_t earlier)
{
    return static_cast<int32_t>(later - earlier);
}

// A segment held by the core: its wire header (len kept equal to data's size) and, for sent data,
// its retransmission state.
struct Segment {
    KcpSegmentHeader header;
    uint32_t resendts = 0;
    uint32_t rto = 0;
    uint32_t fastack = 0;
    uint32_t xmit = 0;
    std::vector<uint8_t> data;
};

using SegmentList = std::list<Segment>;

} // namespace kvproxy::kcp

struct IKCPCB {
    uint32_t conv = 0;
    uint32_t mtu = 0;
    uint32_t mss = 0;
    uint32_t state = 0; // 0, or 0xFFFFFFFF once a segment was sent dead_link times
    uint32_t snd_una = 0;
    uint32_t snd_nxt = 0;
    uint32_t rcv_nxt = 0;
    uint32_t ssthresh = 0;
    int32_t rx_rttval = 0;
    int32_t rx_srtt = 0;
    int32_t rx_rto = 0;
    int32_t rx_minrto = 0;
    uint32_t snd_wnd = 0;
    uint32_t rcv_wnd = 0;
    uint32_t rmt_wnd = 0;
    uint32_t cwnd = 0;
    uint32_t probe = 0;
    uint32_t current = 0;
    uint32_t interval = 0;
    uint32_t ts_flush = 0;
    uint32_t xmit = 0; // retransmissions after a timeout, over the block's life
    uint32_t nodelay = 0;
    uint32_t updated = 0;
    uint32_t ts_probe = 0;
    uint32_t probe_wait = 0;
    uint32_t dead_link = 0;
    uint32_t incr = 0;
    kvproxy::kcp::SegmentList snd_queue;                // messages not yet in the send window
    kvproxy::kcp::SegmentList snd_buf;                  // sent, not yet acknowledged; sn ascending
    kvproxy::kcp::SegmentList rcv_buf;                  // received out of order; sn ascending, inside the window
    kvproxy::kcp::SegmentList rcv_queue;                // in order, waiting for ikcp_recv
    std::vector<std::pair<uint32_t, uint32_t>> acklist; // (sn, ts) owed to the peer
    void* user = nullptr;
    std::vector<uint8_t> buffer; // 3 x (MTU + 24): one datagram plus a control segment past it
    int fastresend = 0;
    int fastlimit = 0;
    int nocwnd = 0;
    int logmask = 0;
    ikcp_output_fn output = nullptr;
    ikcp_writelog_fn writelog = nullptr;
    uint8_t dup = 1;
};

namespace kvproxy::kcp {

bool canLog(const ikcpcb* kcp, int mask);
void writeLog(ikcpcb* kcp, int mask, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Hands one datagram to the output callback, `dup` times.
int output(ikcpcb* kcp, const uint8_t* data, size_t size);

// Receive side (ikcp_queue.cpp).
// Moves in-order segments from rcv_buf to rcv_queue while the queue has room.
void moveReceived(ikcpcb* kcp);
// Free receive window announced to the peer.
uint16_t unusedWindow(const ikcpcb* kcp);

// Acknowledgement side (ikcp_input.cpp).
void shrinkSendBuffer(ikcpcb* kcp);

// Timers (ikcp_timer.cpp): folds one RTT sample into the estimator and the RTO.
void updateRtt(ikcpcb* kcp, int32_t rtt);

// Window (ikcp_window.cpp).
// Schedules a window ask while the peer's window is closed.
void scheduleWindowProbe(ikcpcb* kcp);
// Congestion window growth after the peer acknowledged new data.
void growCongestionWindow(ikcpcb* kcp);
// Congestion window after fast resends (`fastResent` segments) and after a timeout (`lost`).
void shrinkCongestionWindow(ikcpcb* kcp, uint32_t fastResent, uint32_t resendThreshold, bool lost);
// Segments that may be in flight now.
uint32_t sendWindow(const ikcpcb* kcp);

} // namespace kvproxy::kcp
