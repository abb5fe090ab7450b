// TCP of the stack through the raw callback API: the protocol control blocks, their lists and the
// calls an application uses to listen, connect, write, read and close. Everything runs on the
// engine thread; callbacks run synchronously inside input, timer and API calls.
#pragma once

#include <cstdint>

#include "lwip/err.h"
#include "lwip/ip.h"
#include "lwip/ip_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcp_opts.h"

struct tcp_pcb;
struct tcp_pcb_listen;
struct tcp_seg;

// Callback contracts (every callback receives the PCB's callback_arg first):
// - recv: p is in-order data, or NULL when the peer's FIN arrived. ERR_OK hands p to the callee,
//   which frees it and calls tcp_recved for what it consumed. ERR_ABRT means the callee aborted
//   the PCB. Any other result leaves p with the stack, offered again later.
// - sent: len bytes were newly acknowledged.
// - connected: the SYN-ACK of tcp_connect arrived (err is always ERR_OK).
// - err: the PCB is already freed when this is called (ERR_ABRT, ERR_RST or ERR_CLSD).
// - accept: a connection completed its handshake (or newpcb is NULL and err ERR_MEM). A result
//   other than ERR_OK makes the stack abort the new PCB, except ERR_ABRT: the callee aborted it.
// - poll: every pollinterval slow ticks.
typedef err_t (*tcp_accept_fn)(void* arg, struct tcp_pcb* newpcb, err_t err);
typedef err_t (*tcp_recv_fn)(void* arg, struct tcp_pcb* tpcb, struct pbuf* p, err_t err);
typedef err_t (*tcp_sent_fn)(void* arg, struct tcp_pcb* tpcb, uint16_t len);
typedef err_t (*tcp_poll_fn)(void* arg, struct tcp_pcb* tpcb);
typedef void (*tcp_err_fn)(void* arg, err_t err);
typedef err_t (*tcp_connected_fn)(void* arg, struct tcp_pcb* tpcb, err_t err);

enum tcp_state {
    CLOSED = 0,
    LISTEN = 1,
    SYN_SENT = 2,
    SYN_RCVD = 3,
    ESTABLISHED = 4,
    FIN_WAIT_1 = 5,
    FIN_WAIT_2 = 6,
    CLOSE_WAIT = 7,
    CLOSING = 8,
    LAST_ACK = 9,
    TIME_WAIT = 10
};

typedef uint16_t tcpflags_t;
// Windows, send buffer and congestion window: 32 bits, as a scaled window exceeds 65,535.
typedef uint32_t tcpwnd_size_t;

// PCB flags.
#define TF_ACK_DELAY 0x01U
#define TF_ACK_NOW 0x02U
#define TF_INFR 0x04U
#define TF_CLOSEPEND 0x08U
#define TF_RXCLOSED 0x10U
#define TF_FIN 0x20U
#define TF_NODELAY 0x40U
#define TF_NAGLEMEMERR 0x80U
// Both SYNs carried the window scale option (RFC 7323 2.2): snd_scale and rcv_scale apply.
#define TF_WND_SCALE 0x0100U
#define TF_RTO 0x0800U

// bind_flags: the PCB is bound to an interface by name ("ho0") instead of address and port.
#define TCP_BIND_BY_NAME 0x01U

#define TCP_WRITE_FLAG_COPY 0x01U
#define TCP_WRITE_FLAG_MORE 0x02U

// Fields shared by listening and connection PCBs, in this order.
#define TCP_PCB_COMMON(type)                                                                                           \
    IP_PCB;                                                                                                            \
    type* next;                                                                                                        \
    void* callback_arg;                                                                                                \
    enum tcp_state state;                                                                                              \
    uint8_t prio;                                                                                                      \
    uint8_t bind_flags;                                                                                                \
    char ifname[3];                                                                                                    \
    uint16_t local_port;                                                                                               \
    uint16_t remote_port

struct tcp_pcb_listen {
    TCP_PCB_COMMON(struct tcp_pcb_listen);
    tcp_accept_fn accept;
};

struct tcp_pcb {
    TCP_PCB_COMMON(struct tcp_pcb);
    tcpflags_t flags;
    uint8_t polltmr, pollinterval;
    uint8_t last_timer;
    uint32_t tmr;
    uint32_t rcv_nxt;
    tcpwnd_size_t rcv_wnd;
    tcpwnd_size_t rcv_ann_wnd;
    uint32_t rcv_ann_right_edge;
    int16_t rtime;
    uint16_t mss;
    uint32_t rttest;
    uint32_t rtseq;
    int16_t sa, sv;
    int16_t rto;
    uint8_t nrtx;
    uint8_t dupacks;
    uint32_t lastack;
    tcpwnd_size_t cwnd;
    tcpwnd_size_t ssthresh;
    uint32_t rto_end;
    uint32_t snd_nxt;
    uint32_t snd_wl1, snd_wl2;
    uint32_t snd_lbb;
    tcpwnd_size_t snd_wnd;
    tcpwnd_size_t snd_wnd_max;
    tcpwnd_size_t snd_buf;
    uint16_t snd_queuelen;
    uint16_t unsent_oversize;
    tcpwnd_size_t bytes_acked;
    struct tcp_seg* unsent;
    struct tcp_seg* unacked;
    // The last segment of unacked, NULL when unacked is empty (tcp_unacked_set keeps it so).
    struct tcp_seg* unacked_last;
    struct tcp_seg* ooseq;
    struct pbuf* refused_data;
    struct tcp_pcb_listen* listener;
    tcp_sent_fn sent;
    tcp_recv_fn recv;
    tcp_connected_fn connected;
    tcp_poll_fn poll;
    tcp_err_fn errf;
    uint32_t keep_idle;
    uint32_t keep_intvl;
    uint32_t keep_cnt;
    uint8_t persist_cnt;
    uint8_t persist_backoff;
    uint8_t persist_probe;
    uint8_t keep_cnt_sent;
    // Window scale shifts (RFC 7323): the peer's, applied to every window it announces after its
    // SYN, and ours, applied to every window we announce after ours. Both 0 without TF_WND_SCALE.
    uint8_t snd_scale;
    uint8_t rcv_scale;
    // Added for connections at scale: the link to whatever points at this PCB in its list (so it
    // leaves the list at once), and its place in the four-tuple index of active and TIME_WAIT PCBs.
    struct tcp_pcb** pprev;
    struct tcp_pcb* hash_next;
    uint32_t hash;
    uint8_t in_index;
};

// Creation and callbacks.
struct tcp_pcb* tcp_new(void);
struct tcp_pcb* tcp_new_ip_type(uint8_t type);
void tcp_arg(struct tcp_pcb* pcb, void* arg);
void tcp_recv(struct tcp_pcb* pcb, tcp_recv_fn recv);
void tcp_sent(struct tcp_pcb* pcb, tcp_sent_fn sent);
void tcp_err(struct tcp_pcb* pcb, tcp_err_fn err);
void tcp_accept(struct tcp_pcb* pcb, tcp_accept_fn accept);
void tcp_poll(struct tcp_pcb* pcb, tcp_poll_fn poll, uint8_t interval);
void tcp_setprio(struct tcp_pcb* pcb, uint8_t prio);

// Binding, listening, connecting.
err_t tcp_bind(struct tcp_pcb* pcb, const ip_addr_t* ipaddr, uint16_t port);
err_t tcp_bind_to_netif(struct tcp_pcb* pcb, const char ifname[3]);
void tcp_bind_netif(struct tcp_pcb* pcb, const struct netif* netif);
struct tcp_pcb* tcp_listen_with_backlog(struct tcp_pcb* pcb, uint8_t backlog);
struct tcp_pcb* tcp_listen_with_backlog_and_err(struct tcp_pcb* pcb, uint8_t backlog, err_t* err);
#define tcp_listen(pcb) tcp_listen_with_backlog(pcb, 0xff)
err_t tcp_connect(struct tcp_pcb* pcb, const ip_addr_t* ipaddr, uint16_t port, tcp_connected_fn connected);

// Data flow and closing.
void tcp_recved(struct tcp_pcb* pcb, uint16_t len);
err_t tcp_write(struct tcp_pcb* pcb, const void* dataptr, uint16_t len, uint8_t apiflags);
err_t tcp_output(struct tcp_pcb* pcb);
err_t tcp_close(struct tcp_pcb* pcb);
err_t tcp_shutdown(struct tcp_pcb* pcb, int shut_rx, int shut_tx);
void tcp_abort(struct tcp_pcb* pcb);
#define tcp_sndbuf(pcb) ((pcb)->snd_buf)
#define tcp_sndqueuelen(pcb) ((pcb)->snd_queuelen)
#define tcp_nagle_disable(pcb) ((pcb)->flags = (tcpflags_t)((pcb)->flags | TF_NODELAY))
#define tcp_nagle_enable(pcb) ((pcb)->flags = (tcpflags_t)((pcb)->flags & ~TF_NODELAY))
#define tcp_nagle_disabled(pcb) (((pcb)->flags & TF_NODELAY) != 0)

// Input from IP, the timers the host drives, and the interface address hook.
void tcp_input(struct pbuf* p, struct netif* inp);
void tcp_init(void);
void tcp_tmr(void);
void tcp_netif_ip_addr_changed(const ip_addr_t* old_addr, const ip_addr_t* new_addr);
const char* tcp_debug_state_str(enum tcp_state s);
void tcp_txnow(void);
err_t tcp_tcp_get_tcp_addrinfo(struct tcp_pcb* pcb, int local, ip_addr_t* addr, uint16_t* port);
