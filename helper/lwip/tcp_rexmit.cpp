// Retransmission: everything unacknowledged after a time-out (RFC 6298), or the first
// unacknowledged segment after three duplicate ACKs (RFC 5681 3.2).
#include "lwip/tcp_priv.h"

err_t tcp_rexmit_rto_prepare(struct tcp_pcb* pcb)
{
    if (pcb->unacked == nullptr) {
        return ERR_VAL;
    }
    struct tcp_seg* seg = pcb->unacked;
    for (;; seg = seg->next) {
        if (seg->p->ref != 1) {
            return ERR_VAL;
        }
        if (seg->next == nullptr) {
            break;
        }
    }
    if (pcb->unsent == nullptr) {
        pcb->unsent_oversize = 0;
    }
    pcb->rto_end = lwip_ntohl(seg->tcphdr->seqno) + TCP_TCPLEN(seg);
    // The unacknowledged segments go back in front of the unsent ones, merged by sequence number:
    // a segment fast retransmit moved to unsent may still wait there (the window kept it), and it
    // is older than the rest of the flight.
    struct tcp_seg* merged = nullptr;
    struct tcp_seg** tail = &merged;
    struct tcp_seg* a = pcb->unacked;
    struct tcp_seg* b = pcb->unsent;
    while (a != nullptr || b != nullptr) {
        struct tcp_seg** from =
            (b == nullptr || (a != nullptr && TCP_SEQ_LT(lwip_ntohl(a->tcphdr->seqno), lwip_ntohl(b->tcphdr->seqno))))
                ? &a
                : &b;
        *tail = *from;
        tail = &(*from)->next;
        *from = (*from)->next;
    }
    pcb->unsent = merged;
    tcp_unacked_set(pcb, nullptr);
    tcp_set_flags(pcb, TF_RTO);
    // Karn's rule: no RTT sample from retransmitted data.
    pcb->rttest = 0;
    return ERR_OK;
}

void tcp_rexmit_rto_commit(struct tcp_pcb* pcb)
{
    if (pcb->nrtx < 0xff) {
        ++pcb->nrtx;
    }
    tcp_output(pcb);
}

void tcp_rexmit_rto(struct tcp_pcb* pcb)
{
    if (tcp_rexmit_rto_prepare(pcb) == ERR_OK) {
        tcp_rexmit_rto_commit(pcb);
    }
}

err_t tcp_rexmit(struct tcp_pcb* pcb)
{
    struct tcp_seg* seg = pcb->unacked;
    if (seg == nullptr || seg->p->ref != 1) {
        return ERR_VAL;
    }
    tcp_unacked_set(pcb, seg->next);
    struct tcp_seg** cur = &pcb->unsent;
    while (*cur != nullptr && TCP_SEQ_LT(lwip_ntohl((*cur)->tcphdr->seqno), lwip_ntohl(seg->tcphdr->seqno))) {
        cur = &(*cur)->next;
    }
    seg->next = *cur;
    *cur = seg;
    if (seg->next == nullptr) {
        pcb->unsent_oversize = 0;
    }
    if (pcb->nrtx < 0xff) {
        ++pcb->nrtx;
    }
    pcb->rttest = 0;
    return ERR_OK;
}

void tcp_rexmit_fast(struct tcp_pcb* pcb)
{
    if (pcb->unacked == nullptr || (pcb->flags & TF_INFR)) {
        return;
    }
    if (tcp_rexmit(pcb) != ERR_OK) {
        return;
    }
    const tcpwnd_size_t eff = pcb->cwnd < pcb->snd_wnd ? pcb->cwnd : pcb->snd_wnd;
    pcb->ssthresh = (tcpwnd_size_t)(eff / 2);
    if (pcb->ssthresh < 2 * pcb->mss) {
        pcb->ssthresh = (tcpwnd_size_t)(2 * pcb->mss);
    }
    // RFC 5681 3.2 step 4: ssthresh plus the three segments that left the network.
    pcb->cwnd = pcb->ssthresh + 3U * pcb->mss;
    tcp_set_flags(pcb, TF_INFR);
    pcb->rtime = 0;
}
