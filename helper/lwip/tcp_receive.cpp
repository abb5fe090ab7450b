// Receive processing of a segment in a synchronized state: ACK handling with RFC 5681 congestion
// control (RFC 3465 byte counting, fast retransmit and recovery), Van Jacobson RTT estimation,
// in-order data delivery and the delayed-ACK rule. Out-of-order queueing is in tcp_ooseq.cpp.
#include "lwip/nd6.h"
#include "lwip/stats.h"
#include "lwip/tcp_priv.h"

void tcp_ooseq_queue(struct tcp_pcb* pcb);

// Window growth that saturates instead of wrapping.
static void tcp_wnd_inc(tcpwnd_size_t& wnd, uint32_t inc)
{
    const tcpwnd_size_t sum = wnd + inc;
    wnd = sum < wnd ? (tcpwnd_size_t)UINT32_MAX : sum;
}

static struct tcp_seg* tcp_free_acked_segments(struct tcp_pcb* pcb, struct tcp_seg* seg_list)
{
    while (seg_list != nullptr &&
           TCP_SEQ_LEQ(lwip_ntohl(seg_list->tcphdr->seqno) + TCP_TCPLEN(seg_list), tcp_in.ackno)) {
        struct tcp_seg* next = seg_list;
        seg_list = seg_list->next;
        pcb->snd_queuelen = (uint16_t)(pcb->snd_queuelen - pbuf_clen(next->p));
        tcp_in.recv_acked = (tcpwnd_size_t)(tcp_in.recv_acked + next->len);
        tcp_seg_free(next);
    }
    return seg_list;
}

// RFC 9293 3.10.7.4: the window is taken from a segment with an acceptable ACK (SND.UNA =< SEG.ACK
// =< SND.NXT) that is not older than the one it was last taken from: SND.WL1 < SEG.SEQ, or
// SND.WL1 = SEG.SEQ and SND.WL2 =< SEG.ACK. A late duplicate thereby never reopens the window, and
// a pure window update (same SEQ and ACK) is always taken.
static void tcp_update_send_window(struct tcp_pcb* pcb)
{
    const uint32_t seqno = tcp_in.seqno;
    const uint32_t ackno = tcp_in.ackno;
    // Never a SYN here: the peer's scale applies (RFC 7323 2.2).
    const tcpwnd_size_t wnd = (tcpwnd_size_t)tcp_in.tcphdr->wnd << pcb->snd_scale;
    if (TCP_SEQ_LT(pcb->snd_wl1, seqno) || (pcb->snd_wl1 == seqno && TCP_SEQ_LEQ(pcb->snd_wl2, ackno))) {
        pcb->snd_wnd = wnd;
        if (pcb->snd_wnd_max < wnd) {
            pcb->snd_wnd_max = wnd;
        }
        pcb->snd_wl1 = seqno;
        pcb->snd_wl2 = ackno;
        // A window that closes does not start the persist timer here: with data in flight the
        // retransmission timer stays in charge, and tcp_output starts persist once nothing is
        // unacknowledged. A window that opens ends it; tcp_output starts it again if the window is
        // still too small for the next segment.
        if (pcb->snd_wnd > 0 && pcb->persist_backoff > 0) {
            pcb->persist_backoff = 0;
        }
    }
}

// The peer answers: a hint to IPv6 neighbour discovery that it is reachable (RFC 4861 7.3.1).
static void tcp_reachability_hint(const struct tcp_pcb* pcb)
{
    if (IP_IS_V6(&pcb->remote_ip)) {
        nd6_reachability_hint(ip_2_ip6(&pcb->remote_ip));
    }
}

// RTT estimation when the ACK of new data covers the timed segment (Van Jacobson, "Congestion
// Avoidance and Control" (1988), appendix A); sa is 8 x srtt and sv 4 x rttvar, in slow ticks. Only
// first transmissions are timed (tcp_output_segment), and an ACK that acknowledges nothing new
// says nothing about how long the timed segment took.
static void tcp_rtt_sample(struct tcp_pcb* pcb)
{
    if (pcb->rttest == 0 || !TCP_SEQ_LT(pcb->rtseq, tcp_in.ackno)) {
        return;
    }
    int16_t m = (int16_t)(tcp_ticks - pcb->rttest);
    m = (int16_t)(m - (pcb->sa >> 3));
    pcb->sa = (int16_t)(pcb->sa + m);
    if (m < 0) {
        m = (int16_t)-m;
    }
    m = (int16_t)(m - (pcb->sv >> 2));
    pcb->sv = (int16_t)(pcb->sv + m);
    pcb->rto = (int16_t)((pcb->sa >> 3) + pcb->sv);
    pcb->rttest = 0;
}

static void tcp_ack_new_data(struct tcp_pcb* pcb)
{
    tcp_reachability_hint(pcb);
    if (pcb->flags & TF_INFR) {
        // The retransmitted segment is acknowledged: fast recovery ends (RFC 5681 3.2 step 6).
        tcp_clear_flags(pcb, TF_INFR);
        pcb->cwnd = pcb->ssthresh;
        pcb->bytes_acked = 0;
    }
    pcb->nrtx = 0;
    pcb->rto = (int16_t)((pcb->sa >> 3) + pcb->sv);
    pcb->dupacks = 0;
    const tcpwnd_size_t acked = (tcpwnd_size_t)(tcp_in.ackno - pcb->lastack);
    pcb->lastack = tcp_in.ackno;
    if (pcb->state >= ESTABLISHED) {
        if (pcb->cwnd < pcb->ssthresh) {
            // Slow start with appropriate byte counting (RFC 3465, L = 2; 1 after a time-out).
            const uint32_t num_seg = (pcb->flags & TF_RTO) ? 1U : 2U;
            const uint32_t limit = num_seg * pcb->mss;
            tcp_wnd_inc(pcb->cwnd, acked < limit ? acked : limit);
        } else {
            tcp_wnd_inc(pcb->bytes_acked, acked);
            if (pcb->bytes_acked >= pcb->cwnd) {
                pcb->bytes_acked = (tcpwnd_size_t)(pcb->bytes_acked - pcb->cwnd);
                tcp_wnd_inc(pcb->cwnd, pcb->mss);
            }
        }
    }
    tcp_unacked_set(pcb, tcp_free_acked_segments(pcb, pcb->unacked));
    pcb->unsent = tcp_free_acked_segments(pcb, pcb->unsent);
    pcb->snd_buf = (tcpwnd_size_t)(pcb->snd_buf + tcp_in.recv_acked);
    pcb->rtime = pcb->unacked == nullptr ? -1 : 0;
    pcb->polltmr = 0;
    if (pcb->flags & TF_RTO) {
        // Leave the time-out state once everything retransmitted is acknowledged.
        const struct tcp_seg* first = pcb->unacked != nullptr ? pcb->unacked : pcb->unsent;
        if (first == nullptr || TCP_SEQ_LEQ(pcb->rto_end, lwip_ntohl(first->tcphdr->seqno))) {
            tcp_clear_flags(pcb, TF_RTO);
        }
    }
    tcp_rtt_sample(pcb);
}

// RFC 5961 5.2 (RFC 9293 3.10.7.4): an ACK is acceptable only within [SND.UNA - MAX.SND.WND,
// SND.NXT]. One for data never sent, or far older than anything in flight, is answered with an ACK
// and the segment dropped, so that a blind or stale segment cannot move the window or its
// bookkeeping. False when the segment is dropped.
static bool tcp_ack_acceptable(struct tcp_pcb* pcb)
{
    if (TCP_SEQ_GT(tcp_in.ackno, pcb->snd_nxt) || TCP_SEQ_LT(tcp_in.ackno, pcb->lastack - pcb->snd_wnd_max)) {
        LWIP_STATS_DROP(tcp, proterr);
        tcp_send_empty_ack(pcb);
        return false;
    }
    return true;
}

static void tcp_receive_ack(struct tcp_pcb* pcb)
{
    const uint32_t right_wnd_edge = pcb->snd_wnd + pcb->snd_wl2;
    if (TCP_SEQ_GEQ(tcp_in.ackno, pcb->lastack)) {
        tcp_update_send_window(pcb);
    }
    if (TCP_SEQ_LEQ(tcp_in.ackno, pcb->lastack)) {
        bool dupack = false;
        // A duplicate ACK (RFC 5681 2): no data, same window edge, data outstanding, same ackno.
        if (tcp_in.tcplen == 0 && pcb->snd_wl2 + pcb->snd_wnd == right_wnd_edge && pcb->rtime >= 0 &&
            pcb->lastack == tcp_in.ackno) {
            dupack = true;
            if (pcb->dupacks < 0xff) {
                ++pcb->dupacks;
            }
            if (pcb->dupacks > 3) {
                // Each further duplicate means one more segment left the network.
                tcp_wnd_inc(pcb->cwnd, pcb->mss);
            }
            if (pcb->dupacks >= 3) {
                tcp_rexmit_fast(pcb);
            }
        }
        if (!dupack) {
            pcb->dupacks = 0;
        }
    } else {
        tcp_ack_new_data(pcb);
    }
}

// Cuts bytes before rcv_nxt off the front of the incoming segment.
static void tcp_trim_front(struct tcp_pcb* pcb)
{
    struct pbuf* p = tcp_in.inseg.p;
    uint16_t off = (uint16_t)(pcb->rcv_nxt - tcp_in.seqno);
    if (p->len < off) {
        const uint16_t new_tot_len = (uint16_t)(p->tot_len - off);
        while (p->len < off) {
            off = (uint16_t)(off - p->len);
            p->tot_len = new_tot_len;
            p->len = 0;
            p = p->next;
        }
    }
    pbuf_remove_header(p, off);
    tcp_in.inseg.len = (uint16_t)(tcp_in.inseg.len - (uint16_t)(pcb->rcv_nxt - tcp_in.seqno));
    tcp_in.seqno = pcb->rcv_nxt;
    tcp_in.inseg.tcphdr->seqno = pcb->rcv_nxt;
}

static void tcp_set_seg_len(struct tcp_seg* seg, uint16_t len)
{
    seg->len = len;
    if (TCPH_FLAGS(seg->tcphdr) & TCP_SYN) {
        --seg->len;
    }
    pbuf_realloc(seg->p, seg->len);
}

// In-order data: trimmed to the window, joined with what the out-of-order queue now completes.
static void tcp_receive_in_order(struct tcp_pcb* pcb)
{
    struct tcp_seg* inseg = &tcp_in.inseg;
    const uint32_t start = pcb->rcv_nxt;
    tcp_in.tcplen = (uint16_t)TCP_TCPLEN(inseg);
    if (tcp_in.tcplen > pcb->rcv_wnd) {
        // A FIN beyond the window is not accepted.
        TCPH_UNSET_FLAG(inseg->tcphdr, TCP_FIN);
        tcp_set_seg_len(inseg, (uint16_t)pcb->rcv_wnd);
        tcp_in.tcplen = (uint16_t)TCP_TCPLEN(inseg);
    }
    if (pcb->ooseq != nullptr) {
        if (TCPH_FLAGS(inseg->tcphdr) & TCP_FIN) {
            // An in-order FIN means nothing queued can follow it.
            tcp_segs_free(pcb->ooseq);
            pcb->ooseq = nullptr;
        } else {
            struct tcp_seg* next = pcb->ooseq;
            while (next != nullptr && TCP_SEQ_GEQ(tcp_in.seqno + tcp_in.tcplen, next->tcphdr->seqno + next->len)) {
                if ((TCPH_FLAGS(next->tcphdr) & TCP_FIN) && !(TCPH_FLAGS(inseg->tcphdr) & TCP_SYN)) {
                    // The peer's stream ends at the queued FIN: whatever this segment carries
                    // beyond it is no data (and would overrun the window the FIN fitted into).
                    tcp_set_seg_len(inseg, (uint16_t)(next->tcphdr->seqno + next->len - tcp_in.seqno));
                    TCPH_SET_FLAG(inseg->tcphdr, TCP_FIN);
                    tcp_in.tcplen = (uint16_t)TCP_TCPLEN(inseg);
                }
                struct tcp_seg* old = next;
                next = next->next;
                tcp_seg_free(old);
            }
            if (next != nullptr && TCP_SEQ_GT(tcp_in.seqno + tcp_in.tcplen, next->tcphdr->seqno)) {
                tcp_set_seg_len(inseg, (uint16_t)(next->tcphdr->seqno - tcp_in.seqno));
                tcp_in.tcplen = (uint16_t)TCP_TCPLEN(inseg);
            }
            pcb->ooseq = next;
        }
    }
    pcb->rcv_nxt = tcp_in.seqno + tcp_in.tcplen;
    pcb->rcv_wnd = (tcpwnd_size_t)(pcb->rcv_wnd - tcp_in.tcplen);
    tcp_update_rcv_ann_wnd(pcb);
    if (inseg->p->tot_len > 0) {
        tcp_in.recv_data = inseg->p;
        inseg->p = nullptr;
    }
    if (TCPH_FLAGS(inseg->tcphdr) & TCP_FIN) {
        tcp_in.recv_flags |= TF_GOT_FIN;
    }
    while (pcb->ooseq != nullptr && pcb->ooseq->tcphdr->seqno == pcb->rcv_nxt) {
        struct tcp_seg* cseg = pcb->ooseq;
        if (tcp_in.recv_data != nullptr && (uint32_t)tcp_in.recv_data->tot_len + cseg->p->tot_len > 0xffffU) {
            // One delivery is one pbuf chain, whose length is 16 bits; a scaled window holds more
            // out-of-order data than that. The queue's first segment, now at rcv_nxt, is dropped and
            // the peer sends it again (its duplicate ACKs start that); the rest stays queued.
            pcb->ooseq = cseg->next;
            tcp_seg_free(cseg);
            break;
        }
        const uint16_t clen = (uint16_t)TCP_TCPLEN(cseg);
        pcb->rcv_nxt += clen;
        pcb->rcv_wnd = (tcpwnd_size_t)(pcb->rcv_wnd > clen ? pcb->rcv_wnd - clen : 0);
        tcp_update_rcv_ann_wnd(pcb);
        if (cseg->p->tot_len > 0) {
            if (tcp_in.recv_data != nullptr) {
                pbuf_cat(tcp_in.recv_data, cseg->p);
            } else {
                tcp_in.recv_data = cseg->p;
            }
            cseg->p = nullptr;
        }
        if (TCPH_FLAGS(cseg->tcphdr) & TCP_FIN) {
            tcp_in.recv_flags |= TF_GOT_FIN;
            if (pcb->state == ESTABLISHED) {
                pcb->state = CLOSE_WAIT;
            }
        }
        pcb->ooseq = cseg->next;
        tcp_seg_free(cseg);
    }
    // Delayed ACK (RFC 1122 4.2.3.2): every second segment at once, a single one within 250 ms.
    // More than one segment's worth at once (a large segment of a sender's segmentation offload,
    // or a gap filled) counts as two.
    if (pcb->rcv_nxt - start > pcb->mss) {
        tcp_ack_now(pcb);
    } else {
        tcp_ack(pcb);
    }
    tcp_reachability_hint(pcb);
}

void tcp_receive(struct tcp_pcb* pcb)
{
    if (tcp_in.flags & TCP_ACK) {
        if (!tcp_ack_acceptable(pcb)) {
            return;
        }
        tcp_receive_ack(pcb);
    }
    if (tcp_in.tcplen == 0 || pcb->state >= CLOSE_WAIT) {
        // Segments outside the window are acknowledged (RFC 793 3.9).
        if (!TCP_SEQ_BETWEEN(tcp_in.seqno, pcb->rcv_nxt, pcb->rcv_nxt + pcb->rcv_wnd - 1)) {
            tcp_ack_now(pcb);
        }
        return;
    }
    if (TCP_SEQ_BETWEEN(pcb->rcv_nxt, tcp_in.seqno + 1, tcp_in.seqno + tcp_in.tcplen - 1)) {
        tcp_trim_front(pcb);
    } else if (TCP_SEQ_LT(tcp_in.seqno, pcb->rcv_nxt)) {
        // Wholly old: a retransmission of data we have; our ACK was probably lost.
        tcp_ack_now(pcb);
    }
    if (!TCP_SEQ_BETWEEN(tcp_in.seqno, pcb->rcv_nxt, pcb->rcv_nxt + pcb->rcv_wnd - 1)) {
        tcp_send_empty_ack(pcb);
        return;
    }
    if (pcb->rcv_nxt == tcp_in.seqno) {
        tcp_receive_in_order(pcb);
    } else {
        // Out of order: an immediate ACK lets the sender count duplicates (RFC 5681 4.2).
        tcp_send_empty_ack(pcb);
        tcp_ooseq_queue(pcb);
    }
}
