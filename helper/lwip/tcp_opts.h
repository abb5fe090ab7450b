// TCP configuration of the stack: every tunable TCP value lives here, so that the connection,
// input and output code agree on one set of numbers.
#pragma once

#include <cstdint>

// Largest MSS accepted from a peer, and the MSS we offer in SYN and SYN-ACK.
#define TCP_MSS 1460
// Send MSS of a new PCB until the peer's MSS option arrives (RFC 1122 4.2.2.6).
#define INITIAL_MSS 536
// Receive window; also the send window tcp_connect assumes until the peer announces one.
#define TCP_WND 5840
// Send buffer per PCB in bytes, and the pbufs allowed on unsent plus unacked.
#define TCP_SND_BUF 16384
#define TCP_SND_QUEUELEN 44
// Window growth that forces a window update.
#define TCP_WND_UPDATE_THRESHOLD 1460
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
#define TCP_INITIAL_SSTHRESH 16384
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
