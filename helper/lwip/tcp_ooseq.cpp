// The out-of-order queue: segments inside the receive window that arrive ahead of rcv_nxt are kept
// in sequence order, overlaps trimmed, until the gap before them is filled.
#include "lwip/tcp_priv.h"

void tcp_ooseq_queue(struct tcp_pcb* pcb);

// Puts `cseg` in front of `next`, dropping queued segments it covers and trimming it where it
// overlaps the first one it does not cover.
static void tcp_oos_insert_segment(struct tcp_seg* cseg, struct tcp_seg* next)
{
    const uint32_t seqno = tcp_in.seqno;
    if (TCPH_FLAGS(cseg->tcphdr) & TCP_FIN) {
        // Nothing can follow a FIN.
        tcp_segs_free(next);
        next = nullptr;
    } else {
        while (next != nullptr && TCP_SEQ_GEQ(seqno + cseg->len, next->tcphdr->seqno + next->len)) {
            if (TCPH_FLAGS(next->tcphdr) & TCP_FIN) {
                // The stream ends at the queued FIN: the new segment is cut there and takes it.
                cseg->len = (uint16_t)(next->tcphdr->seqno + next->len - seqno);
                pbuf_realloc(cseg->p, cseg->len);
                TCPH_SET_FLAG(cseg->tcphdr, TCP_FIN);
            }
            struct tcp_seg* old = next;
            next = next->next;
            tcp_seg_free(old);
        }
        if (next != nullptr && TCP_SEQ_GT(seqno + cseg->len, next->tcphdr->seqno)) {
            cseg->len = (uint16_t)(next->tcphdr->seqno - seqno);
            pbuf_realloc(cseg->p, cseg->len);
        }
    }
    cseg->next = next;
}

static void tcp_trim_to(struct tcp_seg* seg, uint32_t end)
{
    if (TCP_SEQ_GT(seg->tcphdr->seqno + seg->len, end)) {
        seg->len = (uint16_t)(end - seg->tcphdr->seqno);
        pbuf_realloc(seg->p, seg->len);
    }
}

void tcp_ooseq_queue(struct tcp_pcb* pcb)
{
    const uint32_t seqno = tcp_in.seqno;
    struct tcp_seg* inseg = &tcp_in.inseg;
    if (TCP_SEQ_GT((uint32_t)tcp_in.tcplen + seqno, pcb->rcv_nxt + (uint32_t)pcb->rcv_wnd)) {
        // Keep only what lies inside the window: the queue never holds more than we offered.
        TCPH_UNSET_FLAG(inseg->tcphdr, TCP_FIN);
        inseg->len = (uint16_t)(pcb->rcv_nxt + pcb->rcv_wnd - seqno);
        pbuf_realloc(inseg->p, inseg->len);
        tcp_in.tcplen = (uint16_t)TCP_TCPLEN(inseg);
    }
    if (pcb->ooseq == nullptr) {
        pcb->ooseq = tcp_seg_copy(&tcp_in.inseg);
        return;
    }
    struct tcp_seg* prev = nullptr;
    for (struct tcp_seg* next = pcb->ooseq; next != nullptr; prev = next, next = next->next) {
        if (seqno == next->tcphdr->seqno) {
            // Same start: keep the longer of the two.
            if (tcp_in.inseg.len > next->len) {
                struct tcp_seg* cseg = tcp_seg_copy(&tcp_in.inseg);
                if (cseg != nullptr) {
                    if (prev != nullptr) {
                        prev->next = cseg;
                    } else {
                        pcb->ooseq = cseg;
                    }
                    tcp_oos_insert_segment(cseg, next);
                }
            }
            return;
        }
        if (prev == nullptr) {
            if (TCP_SEQ_LT(seqno, next->tcphdr->seqno)) {
                struct tcp_seg* cseg = tcp_seg_copy(&tcp_in.inseg);
                if (cseg != nullptr) {
                    pcb->ooseq = cseg;
                    tcp_oos_insert_segment(cseg, next);
                }
                return;
            }
        } else if (TCP_SEQ_BETWEEN(seqno, prev->tcphdr->seqno + 1, next->tcphdr->seqno - 1)) {
            struct tcp_seg* cseg = tcp_seg_copy(&tcp_in.inseg);
            if (cseg != nullptr) {
                tcp_trim_to(prev, seqno);
                prev->next = cseg;
                tcp_oos_insert_segment(cseg, next);
            }
            return;
        }
        if (next->next == nullptr && TCP_SEQ_GT(seqno, next->tcphdr->seqno)) {
            if (TCPH_FLAGS(next->tcphdr) & TCP_FIN) {
                return;
            }
            struct tcp_seg* cseg = tcp_seg_copy(&tcp_in.inseg);
            if (cseg == nullptr) {
                return;
            }
            tcp_trim_to(next, seqno);
            next->next = cseg;
            return;
        }
    }
}
