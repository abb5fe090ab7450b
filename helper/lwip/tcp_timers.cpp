// The two TCP timers the host drives through tcp_tmr: the fast timer (delayed ACKs, pending FINs,
// refused data) every call, the slow timer (retransmission, persist, keepalive, state time-outs)
// every second call.
#include "lwip/tcp_priv.h"

static const uint8_t tcp_backoff[13] = {1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7};
static const uint8_t tcp_persist_backoff[7] = {3, 6, 12, 24, 48, 96, 120};

void tcp_tmr(void)
{
    tcp_fasttmr();
    if (++tcp_timer & 1) {
        tcp_slowtmr();
    }
}

void tcp_fasttmr(void)
{
    ++tcp_timer_ctr;
tcp_fasttmr_start:
    struct tcp_pcb* pcb = tcp_active_pcbs;
    while (pcb != nullptr) {
        if (pcb->last_timer == tcp_timer_ctr) {
            pcb = pcb->next;
            continue;
        }
        pcb->last_timer = tcp_timer_ctr;
        if (pcb->flags & TF_ACK_DELAY) {
            tcp_ack_now(pcb);
            tcp_output(pcb);
            tcp_clear_flags(pcb, TF_ACK_DELAY | TF_ACK_NOW);
        }
        if (pcb->flags & TF_CLOSEPEND) {
            tcp_clear_flags(pcb, TF_CLOSEPEND);
            tcp_close_shutdown_fin(pcb);
        }
        struct tcp_pcb* next = pcb->next;
        if (pcb->refused_data != nullptr) {
            tcp_active_pcbs_changed = 0;
            tcp_process_refused_data(pcb);
            if (tcp_active_pcbs_changed) {
                // A callback changed the list (maybe freed `next`): start over; last_timer keeps
                // PCBs already handled from being handled twice.
                goto tcp_fasttmr_start;
            }
        }
        pcb = next;
    }
    // Data refused in the segment that took its PCB to TIME_WAIT is offered again as well; the
    // PCB keeps its callbacks until TIME_WAIT ends. A callback may free any PCB, so the walk starts
    // over after each one; last_timer marks the PCBs already offered in this pass.
    struct tcp_pcb* tw = tcp_tw_pcbs;
    while (tw != nullptr) {
        if (tw->refused_data == nullptr || tw->last_timer == tcp_timer_ctr) {
            tw = tw->next;
            continue;
        }
        tw->last_timer = tcp_timer_ctr;
        tcp_process_refused_data(tw);
        tw = tcp_tw_pcbs;
    }
}

// Where the persist timer cuts the first unsent segment for a window of snd_wnd bytes. The window
// starts at the first unacknowledged byte, which lies inside the segment once a probe byte from it
// has been acknowledged: counted from the segment's start, the cut could leave only acknowledged
// bytes in front, which the peer never acknowledges again.
static uint16_t tcp_persist_split(const struct tcp_pcb* pcb)
{
    uint32_t split = pcb->snd_wnd;
    const uint32_t seqno = lwip_ntohl(pcb->unsent->tcphdr->seqno);
    if (TCP_SEQ_GT(pcb->lastack, seqno)) {
        split += pcb->lastack - seqno;
    }
    return (uint16_t)(split < 0xffffU ? split : 0xffffU);
}

// Slow-timer step for the persist timer (RFC 1122 4.2.2.17). True when the PCB must be removed.
static bool tcp_persist_step(struct tcp_pcb* pcb)
{
    if (pcb->persist_probe >= TCP_MAXRTX) {
        return true;
    }
    const uint8_t backoff_cnt = tcp_persist_backoff[pcb->persist_backoff - 1];
    if (pcb->persist_cnt < backoff_cnt) {
        ++pcb->persist_cnt;
    }
    if (pcb->persist_cnt >= backoff_cnt) {
        bool next_slot = true;
        if (pcb->snd_wnd == 0) {
            // A probe that could not leave is tried again at this slot.
            next_slot = tcp_zero_window_probe(pcb) == ERR_OK;
        } else if (tcp_split_unsent_seg(pcb, tcp_persist_split(pcb)) == ERR_OK && tcp_output(pcb) == ERR_OK) {
            // The window opened just enough: the split segment went out, the timer stops.
            next_slot = false;
        }
        if (next_slot) {
            pcb->persist_cnt = 0;
            if (pcb->persist_backoff < sizeof(tcp_persist_backoff)) {
                ++pcb->persist_backoff;
            }
        }
    }
    return false;
}

static void tcp_rto_step(struct tcp_pcb* pcb)
{
    if (pcb->rtime >= 0) {
        ++pcb->rtime;
    }
    if (pcb->unacked == nullptr || pcb->rtime < pcb->rto) {
        return;
    }
    if (tcp_rexmit_rto_prepare(pcb) != ERR_OK) {
        return;
    }
    if (pcb->state != SYN_SENT) {
        const uint8_t backoff_idx = pcb->nrtx < 12 ? pcb->nrtx : 12;
        const int calc_rto = (((pcb->sa >> 3) + pcb->sv) << tcp_backoff[backoff_idx]);
        pcb->rto = (int16_t)(calc_rto < 0x7fff ? calc_rto : 0x7fff);
    }
    pcb->rtime = 0;
    // RFC 5681 3.1: on a time-out ssthresh falls to half the flight, cwnd to one segment.
    const tcpwnd_size_t eff_wnd = pcb->cwnd < pcb->snd_wnd ? pcb->cwnd : pcb->snd_wnd;
    pcb->ssthresh = (tcpwnd_size_t)(eff_wnd >> 1);
    if (pcb->ssthresh < (tcpwnd_size_t)(pcb->mss << 1)) {
        pcb->ssthresh = (tcpwnd_size_t)(pcb->mss << 1);
    }
    pcb->cwnd = pcb->mss;
    pcb->bytes_acked = 0;
    tcp_rexmit_rto_commit(pcb);
}

void tcp_slowtmr(void)
{
    ++tcp_ticks;
    ++tcp_timer_ctr;
tcp_slowtmr_start:
    struct tcp_pcb* pcb = tcp_active_pcbs;
    while (pcb != nullptr) {
        if (pcb->last_timer == tcp_timer_ctr) {
            pcb = pcb->next;
            continue;
        }
        pcb->last_timer = tcp_timer_ctr;
        bool remove = false;
        bool reset = false;
        const uint32_t idle = tcp_ticks - pcb->tmr;

        if (pcb->state == SYN_SENT && pcb->nrtx >= TCP_SYNMAXRTX) {
            remove = true;
        } else if (pcb->nrtx >= TCP_MAXRTX) {
            remove = true;
        } else if (pcb->persist_backoff > 0) {
            remove = tcp_persist_step(pcb);
        } else {
            tcp_rto_step(pcb);
        }
        if (pcb->state == FIN_WAIT_2 && (pcb->flags & TF_RXCLOSED) && idle > TCP_FIN_WAIT_TIMEOUT_TICKS) {
            remove = true;
        }
        if ((pcb->so_options & SOF_KEEPALIVE) && (pcb->state == ESTABLISHED || pcb->state == CLOSE_WAIT)) {
            if (idle > (pcb->keep_idle + pcb->keep_cnt * pcb->keep_intvl) / TCP_SLOW_INTERVAL) {
                remove = true;
                reset = true;
            } else if (idle > (pcb->keep_idle + pcb->keep_cnt_sent * pcb->keep_intvl) / TCP_SLOW_INTERVAL) {
                if (tcp_keepalive(pcb) == ERR_OK) {
                    ++pcb->keep_cnt_sent;
                }
            }
        }
        if (pcb->ooseq != nullptr && idle >= TCP_OOSEQ_TIMEOUT * (uint32_t)pcb->rto) {
            tcp_segs_free(pcb->ooseq);
            pcb->ooseq = nullptr;
        }
        if ((pcb->state == SYN_RCVD && idle > TCP_SYN_RCVD_TIMEOUT_TICKS) ||
            (pcb->state == LAST_ACK && idle > TCP_2MSL_TICKS)) {
            remove = true;
        }

        struct tcp_pcb* next = pcb->next;
        if (remove) {
            tcp_pcb_purge(pcb);
            tcp_rmv(&tcp_active_pcbs, pcb);
            if (reset) {
                tcp_rst(pcb, pcb->snd_nxt, pcb->rcv_nxt, &pcb->local_ip, &pcb->remote_ip, pcb->local_port,
                        pcb->remote_port);
            }
            tcp_err_fn err_fn = pcb->errf;
            void* err_arg = pcb->callback_arg;
            tcp_free(pcb);
            tcp_active_pcbs_changed = 0;
            if (err_fn != nullptr) {
                err_fn(err_arg, ERR_ABRT);
            }
            if (tcp_active_pcbs_changed) {
                goto tcp_slowtmr_start;
            }
            pcb = next;
            continue;
        }

        if (++pcb->polltmr >= pcb->pollinterval) {
            pcb->polltmr = 0;
            tcp_active_pcbs_changed = 0;
            err_t err = ERR_OK;
            if (pcb->poll != nullptr) {
                err = pcb->poll(pcb->callback_arg, pcb);
            }
            if (tcp_active_pcbs_changed) {
                goto tcp_slowtmr_start;
            }
            if (err == ERR_OK) {
                tcp_output(pcb);
            }
        }
        pcb = next;
    }

    // TIME_WAIT ends after 2 * MSL, as a rule without any callback; after one the walk starts over.
    pcb = tcp_tw_pcbs;
    while (pcb != nullptr) {
        struct tcp_pcb* next = pcb->next;
        if ((uint32_t)(tcp_ticks - pcb->tmr) > TCP_2MSL_TICKS && tcp_free_time_wait(pcb)) {
            next = tcp_tw_pcbs;
        }
        pcb = next;
    }
}
