// TCP configuration of the stack: every tunable TCP value lives here, so that the connection,
// input and output code agree on one set of numbers.
#pragma once

#include <cstdint>

// Largest MSS accepted from a peer, and the MSS we offer in SYN and SYN-ACK. The C library's
// <netinet/tcp.h>, when it came first, defined a TCP_MSS of its own, which this one replaces (the
// other order fails the build: include lwip/StackTcp.h where both are needed).
#undef TCP_MSS
#define TCP_MSS 1460
// Send MSS of a new PCB until the peer's MSS option arrives (RFC 1122 4.2.2.6).
#define INITIAL_MSS 536
// Receive window of a connection whose peer scales windows (RFC 7323); also the send window
// tcp_connect assumes until the peer announces one. A limit, not an allocation: the application
// holds what it took until it calls tcp_recved, and the gateway does so only for what its output
// sent on, so a slow output closes the window instead of growing memory.
#define TCP_WND (256U * 1024U)
// Our window scale shift: the least that fits TCP_WND into the 16-bit window field.
#define TCP_RCV_SCALE 3U
// The receive window without scaling: what the 16-bit field holds.
#define TCP_WND_UNSCALED (TCP_WND < 0xffffU ? TCP_WND : 0xffffU)
// Largest shift a peer's window scale option may ask for (RFC 7323 2.3).
#define TCP_MAX_WND_SCALE 14U
// Send buffer per PCB in bytes (what may be queued unsent plus unacknowledged), and the pbufs
// allowed on those queues: a full-sized segment per MSS, a few more for small writes.
#define TCP_SND_BUF (256U * 1024U)
#define TCP_SND_QUEUELEN ((4U * TCP_SND_BUF + TCP_MSS - 1U) / TCP_MSS)
// Window growth that forces a window update: a quarter of the window, at most four segments.
#define TCP_WND_UPDATE_THRESHOLD (TCP_WND / 4U < 4U * TCP_MSS ? TCP_WND / 4U : 4U * TCP_MSS)
// Cap of the announce threshold in tcp_update_rcv_ann_wnd (silly window avoidance).
#define TCP_ANNOUNCE_THRESHOLD_CAP 2920
#define TCP_TTL 255
#define TCP_MAXRTX 12
#define TCP_SYNMAXRTX 6
// The fast timer runs every call of tcp_tmr; the slow timer every second call.
#define TCP_TMR_INTERVAL 250
#define TCP_SLOW_INTERVAL (2 * TCP_TMR_INTERVAL)
#define TCP_FIN_WAIT_TIMEOUT 20000
#define TCP_SYN_RCVD_TIMEOUT 20000
#define TCP_MSL 60000UL
#define TCP_OOSEQ_TIMEOUT 6U
#define TCP_KEEPIDLE_DEFAULT 7200000UL
#define TCP_KEEPINTVL_DEFAULT 75000UL
#define TCP_KEEPCNT_DEFAULT 9U
// Initial retransmission time-out and variance, in slow ticks (3 s, RFC 6298 2.1 allows 1 s;
// we keep the classic value).
#define TCP_INITIAL_RTO 6
// RFC 5681 3.1: the initial ssthresh may be arbitrarily high; slow start then runs until the
// first loss or until the send buffer or the peer's window limits the flight.
#define TCP_INITIAL_SSTHRESH TCP_SND_BUF
// Spare bytes allocated behind queued data so small writes fill one segment.
#define TCP_OVERSIZE TCP_MSS
#define TCP_LOCAL_PORT_RANGE_START 0xc000
#define TCP_LOCAL_PORT_RANGE_END 0xffff
#define TCP_PRIO_MIN 1
#define TCP_PRIO_NORMAL 64
#define TCP_PRIO_MAX 127
// The first ISN counter value; the keyed offset of tcp_next_iss is added on top.
#define TCP_ISS_START 6510U
// Header room reserved in front of segment pbufs: link 14 + IPv6 40 + TCP 20.
#define TCP_SEG_HEADROOM 74
#define TCP_ACK_HEADROOM 54

static_assert((TCP_WND >> TCP_RCV_SCALE) <= 0xffffU &&
                  (TCP_RCV_SCALE == 0 || (TCP_WND >> (TCP_RCV_SCALE - 1)) > 0xffffU),
              "TCP_RCV_SCALE must be the least shift that fits TCP_WND in 16 bits");
static_assert(TCP_RCV_SCALE <= TCP_MAX_WND_SCALE, "RFC 7323 2.3: a shift above 14 is not allowed");
static_assert(TCP_SND_QUEUELEN <= 0xffffU, "snd_queuelen is 16 bits");
