// The TCP state machine for a segment of an active PCB (RFC 793 3.9 "SEGMENT ARRIVES"), with the
// RFC 5961 challenge ACKs for in-window RSTs and for SYNs on synchronized connections.
#include "lwip/stats.h"
#include "lwip/tcp_priv.h"

// min(4 * MSS, max(2 * MSS, 4380)): RFC 5681 3.1 initial window.
static tcpwnd_size_t tcp_initial_cwnd(uint16_t mss)
{
    const uint32_t a = 4U * mss;
    const uint32_t b = (2U * mss) > 4380U ? 2U * mss : 4380U;
    return (tcpwnd_size_t)(a < b ? a : b);
}

// FIN_WAIT_2, LAST_ACK and TIME_WAIT are timed from their entry: the last segment before the close
// may be long ago (and after a local close segments no longer move `tmr`), which would end the
// state at once and answer the peer's FIN with a RST.
//
// Data the application refused before this point (in CLOSING: the segment with the peer's FIN,
// flagged so) stays with the PCB. The application has not seen the stream's end and still holds
// the PCB: the fast timer offers the data and FIN again, and a free before it takes them is
// reported. Purged here, the PCB would end silently under an application that goes on using it.
static void tcp_enter_time_wait(struct tcp_pcb* pcb)
{
    struct pbuf* refused = pcb->refused_data;
    pcb->refused_data = nullptr;
    tcp_pcb_purge(pcb);
    pcb->refused_data = refused;
    tcp_rmv_active(pcb);
    pcb->state = TIME_WAIT;
    pcb->tmr = tcp_ticks;
    tcp_reg(&tcp_tw_pcbs, pcb);
}

static bool tcp_our_fin_acked(const struct tcp_pcb* pcb)
{
    return (tcp_in.flags & TCP_ACK) && tcp_in.ackno == pcb->snd_nxt && pcb->unsent == nullptr;
}

static void tcp_reply_rst(struct tcp_pcb* pcb)
{
    const struct tcp_hdr* h = tcp_in.tcphdr;
    tcp_rst(pcb, tcp_in.ackno, tcp_in.seqno + tcp_in.tcplen, ip_current_dest_addr(), ip_current_src_addr(), h->dest,
            h->src);
}

static err_t tcp_process_rst(struct tcp_pcb* pcb)
{
    bool acceptable = false;
    if (pcb->state == SYN_SENT) {
        acceptable = tcp_in.ackno == pcb->snd_nxt;
    } else if (tcp_in.seqno == pcb->rcv_nxt) {
        acceptable = true;
    } else if (TCP_SEQ_BETWEEN(tcp_in.seqno, pcb->rcv_nxt, pcb->rcv_nxt + pcb->rcv_wnd)) {
        // RFC 5961 3.2: an in-window RST that is not exactly at rcv_nxt may be blind; answer with
        // a challenge ACK so a genuine peer resends it with the right sequence number.
        tcp_ack_now(pcb);
    }
    if (!acceptable) {
        return ERR_OK;
    }
    tcp_in.recv_flags |= TF_RESET;
    tcp_clear_flags(pcb, TF_ACK_DELAY);
    return ERR_RST;
}

static err_t tcp_process_syn_sent(struct tcp_pcb* pcb)
{
    if ((tcp_in.flags & TCP_ACK) && (tcp_in.flags & TCP_SYN) && tcp_in.ackno == pcb->lastack + 1) {
        pcb->rcv_nxt = tcp_in.seqno + 1;
        pcb->rcv_ann_right_edge = pcb->rcv_nxt;
        pcb->lastack = tcp_in.ackno;
        // We offered window scaling on our SYN; the SYN-ACK decides (its own window is unscaled),
        // and its MSS option, kept within the path's MSS below, is the peer's.
        tcp_set_window_scale(pcb, tcp_parseopt(pcb).windowScale);
        pcb->snd_wnd = tcp_in.tcphdr->wnd;
        pcb->snd_wnd_max = pcb->snd_wnd;
        pcb->snd_wl1 = tcp_in.seqno - 1;
        pcb->state = ESTABLISHED;
        pcb->mss = tcp_eff_send_mss_netif(pcb->mss, tcp_route(pcb, &pcb->local_ip, &pcb->remote_ip), &pcb->remote_ip);
        pcb->cwnd = tcp_initial_cwnd(pcb->mss);
        // The SYN is acknowledged: drop its segment.
        struct tcp_seg* rseg = pcb->unacked;
        if (rseg == nullptr) {
            rseg = pcb->unsent;
            if (rseg != nullptr) {
                pcb->unsent = rseg->next;
            }
        } else {
            tcp_unacked_set(pcb, rseg->next);
        }
        if (rseg != nullptr) {
            pcb->snd_queuelen = (uint16_t)(pcb->snd_queuelen - pbuf_clen(rseg->p));
            tcp_seg_free(rseg);
        }
        if (pcb->unacked == nullptr) {
            pcb->rtime = -1;
        } else {
            pcb->rtime = 0;
            pcb->nrtx = 0;
        }
        if (pcb->connected != nullptr &&
            (pcb->connected(pcb->callback_arg, pcb, ERR_OK) == ERR_ABRT || tcp_input_pcb == nullptr)) {
            return ERR_ABRT;
        }
        tcp_ack_now(pcb);
    } else if (tcp_in.flags & TCP_ACK) {
        tcp_reply_rst(pcb);
        if (pcb->nrtx < TCP_SYNMAXRTX) {
            pcb->rtime = 0;
            tcp_rexmit_rto(pcb);
        }
    }
    return ERR_OK;
}

static err_t tcp_process_syn_rcvd(struct tcp_pcb* pcb)
{
    if (tcp_in.flags & TCP_SYN) {
        if (!(tcp_in.flags & TCP_ACK) && tcp_in.seqno == pcb->rcv_nxt - 1) {
            // The peer did not get our SYN-ACK and repeats its SYN.
            tcp_rexmit(pcb);
        } else {
            // Any other SYN, with an ACK or not, cannot belong to this passive open: a challenge
            // ACK as in the synchronized states (RFC 5961 4.2). Taken as an ACK, its SYN would
            // enter receive processing and count a sequence number that carries no data.
            LWIP_STATS_DROP(tcp, proterr);
            tcp_ack_now(pcb);
        }
        return ERR_OK;
    }
    if (tcp_in.flags & TCP_ACK) {
        if (!TCP_SEQ_BETWEEN(tcp_in.ackno, pcb->lastack + 1, pcb->snd_nxt)) {
            tcp_reply_rst(pcb);
            return ERR_OK;
        }
        pcb->state = ESTABLISHED;
        err_t err = ERR_VAL;
        if (pcb->listener != nullptr && pcb->listener->accept != nullptr) {
            err = pcb->listener->accept(pcb->callback_arg, pcb, ERR_OK);
        }
        if (tcp_input_pcb == nullptr) {
            // The callback aborted the PCB without saying so.
            return ERR_ABRT;
        }
        if (err != ERR_OK) {
            if (err != ERR_ABRT) {
                tcp_abort(pcb);
            }
            return ERR_ABRT;
        }
        tcp_receive(pcb);
        pcb->cwnd = tcp_initial_cwnd(pcb->mss);
        if (tcp_in.recv_flags & TF_GOT_FIN) {
            tcp_ack_now(pcb);
            pcb->state = CLOSE_WAIT;
        }
    }
    return ERR_OK;
}

err_t tcp_process(struct tcp_pcb* pcb)
{
    if (tcp_in.flags & TCP_RST) {
        return tcp_process_rst(pcb);
    }
    if ((tcp_in.flags & TCP_SYN) && pcb->state != SYN_SENT && pcb->state != SYN_RCVD) {
        // RFC 5961 4.2: a SYN on a synchronized connection draws a challenge ACK and nothing else.
        tcp_ack_now(pcb);
        return ERR_OK;
    }
    if (!(pcb->flags & TF_RXCLOSED)) {
        pcb->tmr = tcp_ticks;
    }
    pcb->keep_cnt_sent = 0;
    pcb->persist_probe = 0;
    // Options count only on the SYN that opens the connection (listen input, SYN_SENT below): an
    // MSS option on any later segment, even one refused, must not change the send MSS.

    switch (pcb->state) {
    case SYN_SENT:
        return tcp_process_syn_sent(pcb);
    case SYN_RCVD:
        return tcp_process_syn_rcvd(pcb);
    case CLOSE_WAIT:
    case ESTABLISHED:
        tcp_receive(pcb);
        if (tcp_in.recv_flags & TF_GOT_FIN) {
            tcp_ack_now(pcb);
            pcb->state = CLOSE_WAIT;
        }
        break;
    case FIN_WAIT_1:
        tcp_receive(pcb);
        if (tcp_in.recv_flags & TF_GOT_FIN) {
            tcp_ack_now(pcb);
            if (tcp_our_fin_acked(pcb)) {
                tcp_enter_time_wait(pcb);
            } else {
                pcb->state = CLOSING;
            }
        } else if (tcp_our_fin_acked(pcb)) {
            pcb->state = FIN_WAIT_2;
            pcb->tmr = tcp_ticks;
        }
        break;
    case FIN_WAIT_2:
        tcp_receive(pcb);
        if (tcp_in.recv_flags & TF_GOT_FIN) {
            tcp_ack_now(pcb);
            tcp_enter_time_wait(pcb);
        }
        break;
    case CLOSING:
        tcp_receive(pcb);
        if (tcp_our_fin_acked(pcb)) {
            tcp_enter_time_wait(pcb);
        }
        break;
    case LAST_ACK:
        tcp_receive(pcb);
        if (tcp_our_fin_acked(pcb)) {
            tcp_in.recv_flags |= TF_CLOSED;
        }
        break;
    default:
        break;
    }
    return ERR_OK;
}
