// Closing and aborting TCP PCBs, and what happens to them when the interface address changes.
#include "lwip/tcp_priv.h"

static void tcp_listen_closed(struct tcp_pcb_listen* lpcb)
{
    // Connections made by this listener must not call back into it any more.
    for (struct tcp_pcb* list : {tcp_bound_pcbs, tcp_active_pcbs, tcp_tw_pcbs}) {
        for (struct tcp_pcb* pcb = list; pcb != nullptr; pcb = pcb->next) {
            if (pcb->listener == lpcb) {
                pcb->listener = nullptr;
            }
        }
    }
}

void tcp_listen_rmv(struct tcp_pcb_listen* lpcb)
{
    for (struct tcp_pcb_listen** it = &tcp_listen_pcbs; *it != nullptr; it = &(*it)->next) {
        if (*it == lpcb) {
            *it = lpcb->next;
            break;
        }
    }
    lpcb->next = nullptr;
}

err_t tcp_close_shutdown_fin(struct tcp_pcb* pcb)
{
    err_t err;
    switch (pcb->state) {
    case SYN_RCVD:
    case ESTABLISHED:
        err = tcp_send_fin(pcb);
        if (err == ERR_OK) {
            pcb->state = FIN_WAIT_1;
        }
        break;
    case CLOSE_WAIT:
        err = tcp_send_fin(pcb);
        if (err == ERR_OK) {
            // LAST_ACK is timed from here, not from the peer's FIN (maybe long ago).
            pcb->state = LAST_ACK;
            pcb->tmr = tcp_ticks;
        }
        break;
    default:
        return ERR_OK;
    }
    if (err == ERR_OK) {
        tcp_output(pcb);
    } else if (err == ERR_MEM) {
        // No memory for the FIN: the fast timer tries again.
        tcp_set_flags(pcb, TF_CLOSEPEND);
        return ERR_OK;
    }
    return err;
}

// States in which the peer's data may still wait for the application: the peer has not ended
// its sending (ESTABLISHED, and FIN_WAIT_1/2 after our own half-close), or it has and the
// application has not read all before the FIN (CLOSE_WAIT).
static bool tcp_may_hold_unread_data(const struct tcp_pcb* pcb)
{
    switch (pcb->state) {
    case ESTABLISHED:
    case CLOSE_WAIT:
    case FIN_WAIT_1:
    case FIN_WAIT_2:
        return true;
    default:
        return false;
    }
}

static err_t tcp_close_shutdown(struct tcp_pcb* pcb, bool rst_on_unacked_data)
{
    if (rst_on_unacked_data && tcp_may_hold_unread_data(pcb)) {
        if (pcb->refused_data != nullptr || pcb->rcv_wnd != tcp_wnd_max(pcb)) {
            // Data the application never read is lost: tell the peer with a RST (RFC 1122
            // 4.2.2.13, RFC 2525 2.17) instead of pretending an orderly close. After our own
            // half-close too: a FIN already sent does not stop the peer from sending, and a
            // close that kept the connection would leave it pushing into a window that nobody
            // opens any more until its own timers give up.
            tcp_rst(pcb, pcb->snd_nxt, pcb->rcv_nxt, &pcb->local_ip, &pcb->remote_ip, pcb->local_port,
                    pcb->remote_port);
            tcp_pcb_purge(pcb);
            tcp_rmv_active(pcb);
            if (pcb->state != CLOSE_WAIT) {
                pcb->state = TIME_WAIT;
                pcb->tmr = tcp_ticks;
                tcp_reg(&tcp_tw_pcbs, pcb);
            } else if (tcp_input_pcb == pcb) {
                // tcp_input frees it when the current segment is done.
                tcp_in.recv_flags |= TF_CLOSED;
            } else {
                tcp_free(pcb);
            }
            return ERR_OK;
        }
    }
    switch (pcb->state) {
    case CLOSED:
        if (pcb->local_port != 0 || (pcb->bind_flags & TCP_BIND_BY_NAME)) {
            tcp_rmv(&tcp_bound_pcbs, pcb);
        }
        tcp_free(pcb);
        return ERR_OK;
    case LISTEN: {
        auto* lpcb = reinterpret_cast<struct tcp_pcb_listen*>(pcb);
        tcp_listen_closed(lpcb);
        tcp_listen_rmv(lpcb);
        tcp_free_listen(lpcb);
        return ERR_OK;
    }
    case SYN_SENT:
        tcp_pcb_remove(&tcp_active_pcbs, pcb);
        tcp_free(pcb);
        return ERR_OK;
    default:
        return tcp_close_shutdown_fin(pcb);
    }
}

err_t tcp_close(struct tcp_pcb* pcb)
{
    LWIP_ASSERT_CORE_LOCKED();
    if (pcb == nullptr) {
        return ERR_ARG;
    }
    if (pcb->state != LISTEN) {
        tcp_set_flags(pcb, TF_RXCLOSED);
    }
    return tcp_close_shutdown(pcb, true);
}

err_t tcp_shutdown(struct tcp_pcb* pcb, int shut_rx, int shut_tx)
{
    if (pcb == nullptr) {
        return ERR_ARG;
    }
    if (pcb->state == LISTEN) {
        return ERR_CONN;
    }
    if (shut_rx) {
        tcp_set_flags(pcb, TF_RXCLOSED);
        if (shut_tx) {
            return tcp_close_shutdown(pcb, true);
        }
        if (pcb->refused_data != nullptr) {
            pbuf_free(pcb->refused_data);
            pcb->refused_data = nullptr;
        }
    }
    if (shut_tx) {
        switch (pcb->state) {
        case SYN_RCVD:
        case ESTABLISHED:
        case CLOSE_WAIT:
            return tcp_close_shutdown(pcb, shut_rx != 0);
        default:
            return ERR_CONN;
        }
    }
    return ERR_OK;
}

void tcp_abandon(struct tcp_pcb* pcb, int reset)
{
    if (pcb == nullptr || pcb->state == LISTEN) {
        return;
    }
    if (pcb->state == TIME_WAIT) {
        tcp_free_time_wait(pcb);
        return;
    }
    const uint32_t seqno = pcb->snd_nxt;
    const uint32_t ackno = pcb->rcv_nxt;
    tcp_err_fn errf = pcb->errf;
    void* errf_arg = pcb->callback_arg;
    bool send_rst = false;
    uint16_t local_port = 0;
    if (pcb->state == CLOSED) {
        if (pcb->local_port != 0 || (pcb->bind_flags & TCP_BIND_BY_NAME)) {
            tcp_rmv(&tcp_bound_pcbs, pcb);
        }
    } else {
        send_rst = reset != 0;
        local_port = pcb->local_port;
        tcp_rmv_active(pcb);
    }
    tcp_segs_free(pcb->unacked);
    tcp_segs_free(pcb->unsent);
    tcp_segs_free(pcb->ooseq);
    tcp_unacked_set(pcb, nullptr);
    pcb->unsent = pcb->ooseq = nullptr;
    if (pcb->refused_data != nullptr) {
        pbuf_free(pcb->refused_data);
        pcb->refused_data = nullptr;
    }
    if (send_rst) {
        tcp_rst(pcb, seqno, ackno, &pcb->local_ip, &pcb->remote_ip, local_port, pcb->remote_port);
    }
    // A PCB aborted from inside its own input processing is freed by tcp_input's caller path;
    // clearing tcp_input_pcb tells tcp_input the PCB is gone.
    if (tcp_input_pcb == pcb) {
        tcp_input_pcb = nullptr;
    }
    tcp_free(pcb);
    if (errf != nullptr) {
        errf(errf_arg, ERR_ABRT);
    }
}

void tcp_abort(struct tcp_pcb* pcb)
{
    LWIP_ASSERT_CORE_LOCKED();
    tcp_abandon(pcb, 1);
}

static void tcp_abort_by_local_ip(struct tcp_pcb* list, const ip_addr_t* old_addr)
{
    struct tcp_pcb* pcb = list;
    while (pcb != nullptr) {
        struct tcp_pcb* next = pcb->next;
        if (tcp_addr_eq(&pcb->local_ip, old_addr)) {
            tcp_abort(pcb);
        }
        pcb = next;
    }
}

void tcp_netif_ip_addr_changed(const ip_addr_t* old_addr, const ip_addr_t* new_addr)
{
    if (old_addr == nullptr || ip_addr_isany(old_addr)) {
        return;
    }
    tcp_abort_by_local_ip(tcp_active_pcbs, old_addr);
    tcp_abort_by_local_ip(tcp_bound_pcbs, old_addr);
    if (new_addr != nullptr && !ip_addr_isany(new_addr)) {
        for (struct tcp_pcb_listen* lpcb = tcp_listen_pcbs; lpcb != nullptr; lpcb = lpcb->next) {
            if (tcp_addr_eq(&lpcb->local_ip, old_addr)) {
                ip_addr_copy(lpcb->local_ip, *new_addr);
            }
        }
    }
}
