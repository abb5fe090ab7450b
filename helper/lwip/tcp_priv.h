// Internal state and helpers shared by the TCP connection, input, output and timer code. Nothing
// outside the TCP files includes this.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "lwip/inet_chksum.h"
#include "lwip/memp.h"
#include "lwip/prot/tcp.h"
#include "lwip/tcp.h"
#include "lwip/tcp_options.h"

// Sequence number comparisons modulo 2^32 (RFC 793 3.3).
#define TCP_SEQ_LT(a, b) ((int32_t)((uint32_t)(a) - (uint32_t)(b)) < 0)
#define TCP_SEQ_LEQ(a, b) ((int32_t)((uint32_t)(a) - (uint32_t)(b)) <= 0)
#define TCP_SEQ_GT(a, b) ((int32_t)((uint32_t)(a) - (uint32_t)(b)) > 0)
#define TCP_SEQ_GEQ(a, b) ((int32_t)((uint32_t)(a) - (uint32_t)(b)) >= 0)
#define TCP_SEQ_BETWEEN(a, b, c) (TCP_SEQ_GEQ(a, b) && TCP_SEQ_LEQ(a, c))

#define TCP_FIN_WAIT_TIMEOUT_TICKS (TCP_FIN_WAIT_TIMEOUT / TCP_SLOW_INTERVAL)
#define TCP_SYN_RCVD_TIMEOUT_TICKS (TCP_SYN_RCVD_TIMEOUT / TCP_SLOW_INTERVAL)
#define TCP_2MSL_TICKS ((2 * TCP_MSL) / TCP_SLOW_INTERVAL)

// Segment option flags, and the bytes each option takes in the header.
#define TF_SEG_OPTS_MSS 0x01U
#define TF_SEG_OPTS_WND_SCALE 0x02U
#define TCP_OPT_LEN_MSS 4U
// NOP, kind, length, shift: the NOP keeps the header a multiple of four bytes.
#define TCP_OPT_LEN_WND_SCALE 4U

// Option bytes of a segment with option flags `optflags`.
inline uint8_t tcp_seg_optlen(uint8_t optflags)
{
    return (uint8_t)(((optflags & TF_SEG_OPTS_MSS) ? TCP_OPT_LEN_MSS : 0U) +
                     ((optflags & TF_SEG_OPTS_WND_SCALE) ? TCP_OPT_LEN_WND_SCALE : 0U));
}

// The largest receive window of the PCB: TCP_WND with window scaling, what 16 bits hold without.
inline tcpwnd_size_t tcp_wnd_max(const struct tcp_pcb* pcb)
{
    return (pcb->flags & TF_WND_SCALE) ? (tcpwnd_size_t)TCP_WND : (tcpwnd_size_t)TCP_WND_UNSCALED;
}

// The window field for announcing `wnd` bytes: shifted by our scale, except in a SYN, whose window
// is never scaled (RFC 7323 2.2); what does not fit announces the most the field holds.
inline uint16_t tcp_wnd_field(const struct tcp_pcb* pcb, tcpwnd_size_t wnd, bool syn)
{
    const uint32_t scaled = syn ? wnd : (wnd >> pcb->rcv_scale);
    return (uint16_t)(scaled < 0xffffU ? scaled : 0xffffU);
}

// Pbuf flags used by TCP.
#define TCP_PBUF_FLAG_PUSH 0x01U
#define TCP_PBUF_FLAG_FIN 0x20U

// recv_flags of one tcp_input call.
#define TF_RESET 0x08U
#define TF_CLOSED 0x10U
#define TF_GOT_FIN 0x20U

struct tcp_seg {
    struct tcp_seg* next;
    struct pbuf* p;
    uint16_t len;
    uint8_t flags;
    struct tcp_hdr* tcphdr;
};

#define TCP_TCPLEN(seg) ((seg)->len + ((TCPH_FLAGS((seg)->tcphdr) & (TCP_FIN | TCP_SYN)) != 0 ? 1U : 0U))

// Global state of the TCP module.
extern struct tcp_pcb_listen* tcp_listen_pcbs;
extern struct tcp_pcb* tcp_bound_pcbs;
extern struct tcp_pcb* tcp_active_pcbs;
extern struct tcp_pcb* tcp_tw_pcbs;
extern uint8_t tcp_active_pcbs_changed;
extern struct tcp_pcb* tcp_input_pcb;
extern uint32_t tcp_ticks;
extern uint8_t tcp_timer;
extern uint8_t tcp_timer_ctr;

// Addresses: type and value both count.
bool tcp_addr_eq(const ip_addr_t* a, const ip_addr_t* b);
bool tcp_addr_isany(const ip_addr_t* a);
bool tcp_addr_is_v6(const ip_addr_t* a);

// List handling for the bound, active and TIME_WAIT lists (listeners have their own). Registering
// on or removing from the active list marks it changed, so that timer walks restart after a
// callback; the active and TIME_WAIT lists keep the four-tuple index in step.
void tcp_reg(struct tcp_pcb** list, struct tcp_pcb* pcb);
void tcp_rmv(struct tcp_pcb** list, struct tcp_pcb* pcb);
void tcp_move_to_front(struct tcp_pcb** list, struct tcp_pcb* pcb);
void tcp_listen_rmv(struct tcp_pcb_listen* lpcb);

// The four-tuple index of active and TIME_WAIT PCBs (tcp_index.cpp), kept by tcp_reg and tcp_rmv.
void tcp_index_insert(struct tcp_pcb* pcb);
void tcp_index_remove(struct tcp_pcb* pcb);
// After a change of an indexed PCB's addresses or ports.
void tcp_index_update(struct tcp_pcb* pcb);
// The active PCB of the four-tuple that takes segments from interface `netif_idx`, or null; the
// TIME_WAIT PCB of that tuple, if any, goes to `time_wait`.
struct tcp_pcb* tcp_index_find(const ip_addr_t* local_ip, uint16_t local_port, const ip_addr_t* remote_ip,
                               uint16_t remote_port, uint8_t netif_idx, struct tcp_pcb** time_wait);
// For consistency checks: how many PCBs the index holds, and whether it holds `pcb` where its
// four-tuple says.
size_t tcp_index_size(void);
bool tcp_index_holds(const struct tcp_pcb* pcb);
void tcp_reg_active(struct tcp_pcb* pcb);
void tcp_rmv_active(struct tcp_pcb* pcb);
void tcp_pcb_remove(struct tcp_pcb** list, struct tcp_pcb* pcb);
void tcp_pcb_purge(struct tcp_pcb* pcb);
void tcp_free(struct tcp_pcb* pcb);
void tcp_free_listen(struct tcp_pcb_listen* pcb);
// Unlinks and frees a TIME_WAIT PCB; true when that called its error callback.
bool tcp_free_time_wait(struct tcp_pcb* pcb);
struct tcp_pcb* tcp_alloc(uint8_t prio);
void tcp_abandon(struct tcp_pcb* pcb, int reset);
err_t tcp_close_shutdown_fin(struct tcp_pcb* pcb);
err_t tcp_recv_null(void* arg, struct tcp_pcb* pcb, struct pbuf* p, err_t err);
err_t tcp_accept_null(void* arg, struct tcp_pcb* pcb, err_t err);
err_t tcp_process_refused_data(struct tcp_pcb* pcb);
void tcp_segs_free(struct tcp_seg* seg);
void tcp_seg_free(struct tcp_seg* seg);
struct tcp_seg* tcp_seg_copy(const struct tcp_seg* seg);
uint16_t tcp_new_port(void);
uint32_t tcp_update_rcv_ann_wnd(struct tcp_pcb* pcb);
uint16_t tcp_eff_send_mss_netif(uint16_t sendmss, struct netif* outif, const ip_addr_t* dest);
struct netif* tcp_route(const struct tcp_pcb* pcb, const ip_addr_t* src, const ip_addr_t* dst);
void tcp_kill_prio(uint8_t prio);
void tcp_fasttmr(void);
void tcp_slowtmr(void);

// Initial sequence numbers (RFC 6528): a clock-driven counter plus a keyed hash of the
// connection's addresses and ports.
uint32_t tcp_next_iss(const struct tcp_pcb* pcb);
void tcp_isn_reset_counter(void);
// SipHash-2-4 of a four-tuple under one of the per-process secret keys.
#define TCP_HASH_KEY_ISN 0
#define TCP_HASH_KEY_INDEX 1
#define TCP_HASH_KEY_UDP 2 // the UDP PCB indexes (udp_index.cpp)
uint64_t tcp_tuple_hash(int key, const ip_addr_t* local_ip, uint16_t local_port, const ip_addr_t* remote_ip,
                        uint16_t remote_port);
// Where the secret keys come from: getrandom(2) unless another source with its contract is set
// (tests make it fail). Setting one, or null for the default, forgets the current keys.
typedef ssize_t (*tcp_entropy_fn)(void* buf, size_t len, unsigned int flags);
void tcp_set_entropy_source(tcp_entropy_fn source);

// Input side.
// A SYN for a listener; `iss_above` (may be null) is a sequence number the new ISN must exceed.
void tcp_listen_input(struct tcp_pcb_listen* pcb, const uint32_t* iss_above);
// True when the segment is a SYN that may reopen the connection `pcb` holds in TIME_WAIT.
bool tcp_timewait_accepts_syn(const struct tcp_pcb* pcb);
void tcp_timewait_input(struct tcp_pcb* pcb);
err_t tcp_process(struct tcp_pcb* pcb);
void tcp_receive(struct tcp_pcb* pcb);
// Applies the segment's MSS option (0 or above our own TCP_MSS gives TCP_MSS; the caller then keeps
// it within the path's MSS) and returns every option it carries. Only for the SYN that opens the
// connection: the peer's SYN in listen input, its SYN-ACK in SYN_SENT.
kvproxy::TcpOptions tcp_parseopt(struct tcp_pcb* pcb);
// Window scaling as the SYN that opens the connection (the peer's SYN on a passive open, its
// SYN-ACK on an active one) decides it: on when it carries the option (`peer_shift`, capped at 14),
// else off; with it on, the receive window grows to TCP_WND. RFC 7323 2.2.
void tcp_set_window_scale(struct tcp_pcb* pcb, std::optional<uint8_t> peer_shift);

// The segment being processed by tcp_input and the results it collects.
struct tcp_input_state {
    struct tcp_seg inseg;
    struct tcp_hdr* tcphdr;
    uint8_t opts[40];
    uint8_t optlen;
    uint32_t seqno;
    uint32_t ackno;
    tcpwnd_size_t recv_acked;
    uint16_t tcplen;
    uint8_t flags;
    uint8_t recv_flags;
    struct pbuf* recv_data;
};
extern struct tcp_input_state tcp_in;

// Output side.
struct tcp_seg* tcp_create_segment(const struct tcp_pcb* pcb, struct pbuf* p, uint8_t hdrflags, uint32_t seqno,
                                   uint8_t optflags);
err_t tcp_send_fin(struct tcp_pcb* pcb);
err_t tcp_enqueue_flags(struct tcp_pcb* pcb, uint8_t flags);
err_t tcp_send_empty_ack(struct tcp_pcb* pcb);
void tcp_rst(const struct tcp_pcb* pcb, uint32_t seqno, uint32_t ackno, const ip_addr_t* local_ip,
             const ip_addr_t* remote_ip, uint16_t local_port, uint16_t remote_port);
err_t tcp_keepalive(struct tcp_pcb* pcb);
err_t tcp_zero_window_probe(struct tcp_pcb* pcb);
err_t tcp_split_unsent_seg(struct tcp_pcb* pcb, uint16_t split);
// Makes `head` the first unacknowledged segment: the segments before it have left the queue (head
// is one of its segments or NULL). Only tcp_output adds segments to the queue.
static inline void tcp_unacked_set(struct tcp_pcb* pcb, struct tcp_seg* head)
{
    pcb->unacked = head;
    if (head == nullptr) {
        pcb->unacked_last = nullptr;
    }
}
err_t tcp_rexmit_rto_prepare(struct tcp_pcb* pcb);
void tcp_rexmit_rto_commit(struct tcp_pcb* pcb);
void tcp_rexmit_rto(struct tcp_pcb* pcb);
err_t tcp_rexmit(struct tcp_pcb* pcb);
void tcp_rexmit_fast(struct tcp_pcb* pcb);
// Hands a finished TCP segment (header in front) to IP with checksum.
err_t tcp_output_control_segment(const struct tcp_pcb* pcb, struct pbuf* p, const ip_addr_t* src, const ip_addr_t* dst,
                                 uint8_t ttl, uint8_t tos, struct netif* netif);

#define tcp_ack(pcb)                                                                                                   \
    do {                                                                                                               \
        if ((pcb)->flags & TF_ACK_DELAY) {                                                                             \
            (pcb)->flags = (tcpflags_t)((pcb)->flags & ~TF_ACK_DELAY);                                                 \
            (pcb)->flags = (tcpflags_t)((pcb)->flags | TF_ACK_NOW);                                                    \
        } else {                                                                                                       \
            (pcb)->flags = (tcpflags_t)((pcb)->flags | TF_ACK_DELAY);                                                  \
        }                                                                                                              \
    } while (0)
#define tcp_ack_now(pcb) ((pcb)->flags = (tcpflags_t)((pcb)->flags | TF_ACK_NOW))
#define tcp_set_flags(pcb, f) ((pcb)->flags = (tcpflags_t)((pcb)->flags | (f)))
#define tcp_clear_flags(pcb, f) ((pcb)->flags = (tcpflags_t)((pcb)->flags & (tcpflags_t) ~(f)))
#define tcp_is_flag_set(pcb, f) (((pcb)->flags & (f)) != 0)
