// TCP PCB allocation, the PCB lists, segment lifetimes, receive-window bookkeeping and the
// callback setters of the raw API.
#include <cstring>

#include "lwip/nd6.h"
#include "lwip/tcp_priv.h"

struct tcp_pcb_listen* tcp_listen_pcbs;
struct tcp_pcb* tcp_bound_pcbs;
struct tcp_pcb* tcp_active_pcbs;
struct tcp_pcb* tcp_tw_pcbs;
uint8_t tcp_active_pcbs_changed;
struct tcp_pcb* tcp_input_pcb;
uint32_t tcp_ticks;
uint8_t tcp_timer;
uint8_t tcp_timer_ctr;

bool tcp_addr_eq(const ip_addr_t* a, const ip_addr_t* b)
{
    return ip_addr_cmp(a, b);
}

bool tcp_addr_isany(const ip_addr_t* a)
{
    return a == nullptr || ip_addr_isany(a);
}

bool tcp_addr_is_v6(const ip_addr_t* a)
{
    return IP_IS_V6(a);
}

// The bound, active and TIME_WAIT lists are linked both ways (`pprev` points at whatever points at
// the PCB), so a PCB leaves its list without a walk.
static void tcp_list_push(struct tcp_pcb** list, struct tcp_pcb* pcb)
{
    pcb->next = *list;
    if (pcb->next != nullptr) {
        pcb->next->pprev = &pcb->next;
    }
    *list = pcb;
    pcb->pprev = list;
}

static void tcp_list_unlink(struct tcp_pcb* pcb)
{
    if (pcb->pprev != nullptr) {
        *pcb->pprev = pcb->next;
        if (pcb->next != nullptr) {
            pcb->next->pprev = pcb->pprev;
        }
    }
    pcb->next = nullptr;
    pcb->pprev = nullptr;
}

static bool tcp_list_indexed(struct tcp_pcb* const* list)
{
    return list == &tcp_active_pcbs || list == &tcp_tw_pcbs;
}

void tcp_reg(struct tcp_pcb** list, struct tcp_pcb* pcb)
{
    tcp_list_push(list, pcb);
    if (tcp_list_indexed(list)) {
        tcp_index_insert(pcb);
    }
}

void tcp_rmv(struct tcp_pcb** list, struct tcp_pcb* pcb)
{
    tcp_list_unlink(pcb);
    if (tcp_list_indexed(list)) {
        tcp_index_remove(pcb);
    }
}

void tcp_move_to_front(struct tcp_pcb** list, struct tcp_pcb* pcb)
{
    if (*list != pcb) {
        tcp_list_unlink(pcb);
        tcp_list_push(list, pcb);
    }
}

void tcp_reg_active(struct tcp_pcb* pcb)
{
    tcp_reg(&tcp_active_pcbs, pcb);
    tcp_active_pcbs_changed = 1;
}

void tcp_rmv_active(struct tcp_pcb* pcb)
{
    tcp_rmv(&tcp_active_pcbs, pcb);
    tcp_active_pcbs_changed = 1;
}

void tcp_seg_free(struct tcp_seg* seg)
{
    if (seg == nullptr) {
        return;
    }
    if (seg->p != nullptr) {
        pbuf_free(seg->p);
    }
    memp_free(MEMP_TCP_SEG, seg);
}

void tcp_segs_free(struct tcp_seg* seg)
{
    while (seg != nullptr) {
        struct tcp_seg* next = seg->next;
        tcp_seg_free(seg);
        seg = next;
    }
}

struct tcp_seg* tcp_seg_copy(const struct tcp_seg* seg)
{
    auto* cseg = static_cast<struct tcp_seg*>(memp_malloc(MEMP_TCP_SEG));
    if (cseg == nullptr) {
        return nullptr;
    }
    *cseg = *seg;
    pbuf_ref(cseg->p);
    return cseg;
}

void tcp_free(struct tcp_pcb* pcb)
{
    memp_free(MEMP_TCP_PCB, pcb);
}

void tcp_free_listen(struct tcp_pcb_listen* pcb)
{
    memp_free(MEMP_TCP_PCB_LISTEN, pcb);
}

void tcp_pcb_purge(struct tcp_pcb* pcb)
{
    // Refused data can outlive the active states: the segment whose FIN moves a PCB to TIME_WAIT
    // may carry data the application refuses. It goes with the PCB whatever its state.
    if (pcb->state != LISTEN && pcb->refused_data != nullptr) {
        pbuf_free(pcb->refused_data);
        pcb->refused_data = nullptr;
    }
    if (pcb->state == CLOSED || pcb->state == LISTEN || pcb->state == TIME_WAIT) {
        return;
    }
    tcp_segs_free(pcb->ooseq);
    pcb->ooseq = nullptr;
    pcb->rtime = -1;
    tcp_segs_free(pcb->unsent);
    tcp_segs_free(pcb->unacked);
    tcp_unacked_set(pcb, nullptr);
    pcb->unsent = nullptr;
    pcb->unsent_oversize = 0;
}

void tcp_pcb_remove(struct tcp_pcb** list, struct tcp_pcb* pcb)
{
    if (list == &tcp_active_pcbs) {
        tcp_rmv_active(pcb);
    } else {
        tcp_rmv(list, pcb);
    }
    tcp_pcb_purge(pcb);
    // A delayed ACK still owed to the peer goes out before the PCB disappears.
    if (pcb->state != TIME_WAIT && pcb->state != LISTEN && (pcb->flags & TF_ACK_DELAY)) {
        tcp_ack_now(pcb);
        tcp_output(pcb);
    }
    pcb->state = CLOSED;
    pcb->local_port = 0;
}

bool tcp_free_time_wait(struct tcp_pcb* pcb)
{
    // A TIME_WAIT PCB goes silently: its application has seen the end of the stream. Not so when
    // the data (and FIN) of the segment that brought it here is still refused: that application
    // still holds the PCB and learns of the free as of any other it did not ask for.
    const bool report = pcb->refused_data != nullptr && pcb->errf != nullptr;
    tcp_err_fn errf = pcb->errf;
    void* arg = pcb->callback_arg;
    tcp_pcb_remove(&tcp_tw_pcbs, pcb);
    tcp_free(pcb);
    if (report) {
        errf(arg, ERR_ABRT);
    }
    return report;
}

uint32_t tcp_update_rcv_ann_wnd(struct tcp_pcb* pcb)
{
    const uint32_t new_right_edge = pcb->rcv_nxt + pcb->rcv_wnd;
    const uint32_t threshold = pcb->mss < TCP_ANNOUNCE_THRESHOLD_CAP ? pcb->mss : TCP_ANNOUNCE_THRESHOLD_CAP;
    if (TCP_SEQ_GEQ(new_right_edge, pcb->rcv_ann_right_edge + threshold)) {
        pcb->rcv_ann_wnd = pcb->rcv_wnd;
        return new_right_edge - pcb->rcv_ann_right_edge;
    }
    if (TCP_SEQ_GT(pcb->rcv_nxt, pcb->rcv_ann_right_edge)) {
        // The peer sent past the edge we announced: announce nothing.
        pcb->rcv_ann_wnd = 0;
    } else {
        pcb->rcv_ann_wnd = (tcpwnd_size_t)(pcb->rcv_ann_right_edge - pcb->rcv_nxt);
    }
    return 0;
}

void tcp_recved(struct tcp_pcb* pcb, uint16_t len)
{
    LWIP_ASSERT_CORE_LOCKED();
    if (pcb == nullptr || pcb->state == LISTEN) {
        return;
    }
    // Never announce more than the connection's window (more than the application was promised
    // it would ever hold); a count larger than what was taken cannot inflate it either.
    const tcpwnd_size_t wnd_max = tcp_wnd_max(pcb);
    tcpwnd_size_t rcv_wnd = pcb->rcv_wnd + len;
    if (rcv_wnd > wnd_max || rcv_wnd < pcb->rcv_wnd) {
        rcv_wnd = wnd_max;
    }
    pcb->rcv_wnd = rcv_wnd;
    const uint32_t wnd_inflation = tcp_update_rcv_ann_wnd(pcb);
    if (wnd_inflation >= TCP_WND_UPDATE_THRESHOLD) {
        tcp_ack_now(pcb);
        tcp_output(pcb);
    }
}

uint16_t tcp_eff_send_mss_netif(uint16_t sendmss, struct netif* outif, const ip_addr_t* dest)
{
    uint16_t mtu = 0;
    uint16_t hdrs = 40;
    if (IP_IS_V6(dest)) {
        // The path MTU a Packet Too Big taught neighbour discovery, else the link's.
        mtu = nd6_get_destination_mtu(ip_2_ip6(dest), outif);
        hdrs = 60;
    } else {
        mtu = outif != nullptr ? outif->mtu : 0;
    }
    if (mtu == 0) {
        return sendmss;
    }
    if (mtu <= hdrs) {
        return 0;
    }
    const uint16_t mss_s = (uint16_t)(mtu - hdrs);
    return mss_s < sendmss ? mss_s : sendmss;
}

struct netif* tcp_route(const struct tcp_pcb* pcb, const ip_addr_t* src, const ip_addr_t* dst)
{
    if (pcb != nullptr && pcb->netif_idx != 0) {
        return netif_get_by_index(pcb->netif_idx);
    }
    return ip_route(src, dst);
}

static void tcp_init_new_pcb(struct tcp_pcb* pcb, uint8_t prio)
{
    memset(pcb, 0, sizeof(*pcb));
    pcb->prio = prio;
    pcb->snd_buf = TCP_SND_BUF;
    // Unscaled until the opening SYN shows whether the peer scales windows (tcp_set_window_scale).
    pcb->rcv_wnd = pcb->rcv_ann_wnd = TCP_WND_UNSCALED;
    pcb->ttl = TCP_TTL;
    pcb->mss = INITIAL_MSS;
    pcb->rto = TCP_INITIAL_RTO;
    pcb->sv = TCP_INITIAL_RTO;
    pcb->rtime = -1;
    pcb->cwnd = 1;
    pcb->ssthresh = TCP_INITIAL_SSTHRESH;
    pcb->tmr = tcp_ticks;
    pcb->last_timer = tcp_timer_ctr;
    pcb->recv = tcp_recv_null;
    pcb->keep_idle = TCP_KEEPIDLE_DEFAULT;
    pcb->keep_intvl = TCP_KEEPINTVL_DEFAULT;
    pcb->keep_cnt = TCP_KEEPCNT_DEFAULT;
}

// The PCB in `list` with state `state` (any state when CLOSED is given) idle the longest; ties go
// to the PCB later in the list.
static struct tcp_pcb* tcp_oldest(struct tcp_pcb* list, enum tcp_state state, bool anyState)
{
    struct tcp_pcb* oldest = nullptr;
    uint32_t inactivity = 0;
    for (struct tcp_pcb* pcb = list; pcb != nullptr; pcb = pcb->next) {
        if ((anyState || pcb->state == state) && (uint32_t)(tcp_ticks - pcb->tmr) >= inactivity) {
            inactivity = tcp_ticks - pcb->tmr;
            oldest = pcb;
        }
    }
    return oldest;
}

void tcp_kill_prio(uint8_t prio)
{
    uint8_t mprio = prio < TCP_PRIO_MAX ? prio : TCP_PRIO_MAX;
    struct tcp_pcb* victim = nullptr;
    uint32_t inactivity = 0;
    for (struct tcp_pcb* pcb = tcp_active_pcbs; pcb != nullptr; pcb = pcb->next) {
        if (pcb->prio <= mprio && (uint32_t)(tcp_ticks - pcb->tmr) >= inactivity) {
            inactivity = tcp_ticks - pcb->tmr;
            victim = pcb;
            mprio = pcb->prio;
        }
    }
    if (victim != nullptr) {
        tcp_abort(victim);
    }
}

struct tcp_pcb* tcp_alloc(uint8_t prio)
{
    auto* pcb = static_cast<struct tcp_pcb*>(memp_malloc(MEMP_TCP_PCB));
    if (pcb == nullptr) {
        // Free memory by sacrificing the least valuable connections, in this order.
        if (struct tcp_pcb* tw = tcp_oldest(tcp_tw_pcbs, TIME_WAIT, true)) {
            tcp_abort(tw);
            pcb = static_cast<struct tcp_pcb*>(memp_malloc(MEMP_TCP_PCB));
        }
    }
    for (enum tcp_state state : {LAST_ACK, CLOSING}) {
        if (pcb == nullptr) {
            if (struct tcp_pcb* old = tcp_oldest(tcp_active_pcbs, state, false)) {
                tcp_abandon(old, 0);
            }
            pcb = static_cast<struct tcp_pcb*>(memp_malloc(MEMP_TCP_PCB));
        }
    }
    if (pcb == nullptr) {
        tcp_kill_prio(prio);
        pcb = static_cast<struct tcp_pcb*>(memp_malloc(MEMP_TCP_PCB));
    }
    if (pcb != nullptr) {
        tcp_init_new_pcb(pcb, prio);
    }
    return pcb;
}

struct tcp_pcb* tcp_new(void)
{
    return tcp_alloc(TCP_PRIO_NORMAL);
}

struct tcp_pcb* tcp_new_ip_type(uint8_t type)
{
    LWIP_ASSERT_CORE_LOCKED();
    struct tcp_pcb* pcb = tcp_alloc(TCP_PRIO_NORMAL);
    if (pcb != nullptr) {
        IP_SET_TYPE_VAL(pcb->local_ip, type);
        IP_SET_TYPE_VAL(pcb->remote_ip, type);
    }
    return pcb;
}

void tcp_arg(struct tcp_pcb* pcb, void* arg)
{
    if (pcb != nullptr) {
        pcb->callback_arg = arg;
    }
}

void tcp_recv(struct tcp_pcb* pcb, tcp_recv_fn recv)
{
    if (pcb != nullptr && pcb->state != LISTEN) {
        pcb->recv = recv;
    }
}

void tcp_sent(struct tcp_pcb* pcb, tcp_sent_fn sent)
{
    if (pcb != nullptr && pcb->state != LISTEN) {
        pcb->sent = sent;
    }
}

void tcp_err(struct tcp_pcb* pcb, tcp_err_fn err)
{
    if (pcb != nullptr && pcb->state != LISTEN) {
        pcb->errf = err;
    }
}

void tcp_accept(struct tcp_pcb* pcb, tcp_accept_fn accept)
{
    if (pcb != nullptr && pcb->state == LISTEN) {
        reinterpret_cast<struct tcp_pcb_listen*>(pcb)->accept = accept;
    }
}

void tcp_poll(struct tcp_pcb* pcb, tcp_poll_fn poll, uint8_t interval)
{
    if (pcb != nullptr && pcb->state != LISTEN) {
        pcb->poll = poll;
        pcb->pollinterval = interval;
    }
}

void tcp_setprio(struct tcp_pcb* pcb, uint8_t prio)
{
    if (pcb != nullptr) {
        pcb->prio = prio;
    }
}

err_t tcp_recv_null(void* arg, struct tcp_pcb* pcb, struct pbuf* p, err_t err)
{
    (void)arg;
    if (p != nullptr) {
        tcp_recved(pcb, p->tot_len);
        pbuf_free(p);
    } else if (err == ERR_OK) {
        return tcp_close(pcb);
    }
    return ERR_OK;
}

err_t tcp_accept_null(void* arg, struct tcp_pcb* pcb, err_t err)
{
    (void)arg;
    (void)err;
    if (pcb != nullptr) {
        tcp_abort(pcb);
    }
    return ERR_ABRT;
}

const char* tcp_debug_state_str(enum tcp_state s)
{
    static const char* const names[] = {"CLOSED",     "LISTEN",     "SYN_SENT", "SYN_RCVD", "ESTABLISHED", "FIN_WAIT_1",
                                        "FIN_WAIT_2", "CLOSE_WAIT", "CLOSING",  "LAST_ACK", "TIME_WAIT"};
    return (unsigned)s <= TIME_WAIT ? names[s] : "?";
}
