// Sending TCP segments: tcp_output moves queued segments onto the wire as the windows and Nagle's
// rule allow; header-only segments (empty ACK, RST, keepalive, zero-window probe) go out directly.
#include <cstring>

#include "lwip/tcp_priv.h"

#define IP_PROTO_TCP_NUM 6

// Fills the checksum of the TCP segment `p` (at its TCP header) for `netif`: the whole sum, or,
// for an IPv4 segment on an interface whose device completes TCP checksums, only the
// pseudo-header's sum, the buffer marked for the device to finish it.
static void tcp_fill_checksum(struct pbuf* p, const ip_addr_t* src, const ip_addr_t* dst, const struct netif* netif)
{
    auto* h = static_cast<struct tcp_hdr*>(p->payload);
    h->chksum = 0;
    if ((netif->flags & NETIF_FLAG_TCP_CSUM_BY_DEVICE) != 0 && !IP_IS_V6(dst)) {
        h->chksum = (u16_t)~ip_chksum_pseudo_partial(p, IP_PROTO_TCP_NUM, p->tot_len, 0, src, dst);
        p->flags |= PBUF_FLAG_TCP_CSUM_LEFT;
        return;
    }
    h->chksum = ip_chksum_pseudo(p, IP_PROTO_TCP_NUM, p->tot_len, src, dst);
    p->flags &= (u8_t)~PBUF_FLAG_TCP_CSUM_LEFT;
}

err_t tcp_output_control_segment(const struct tcp_pcb* pcb, struct pbuf* p, const ip_addr_t* src, const ip_addr_t* dst,
                                 uint8_t ttl, uint8_t tos, struct netif* netif)
{
    err_t err;
    if (netif == nullptr) {
        netif = tcp_route(pcb, src, dst);
    }
    if (netif == nullptr) {
        err = ERR_RTE;
    } else {
        tcp_fill_checksum(p, src, dst, netif);
        err = ip_output_if(p, src, dst, ttl, tos, IP_PROTO_TCP_NUM, netif);
    }
    pbuf_free(p);
    return err;
}

// A header-only segment of the PCB with sequence number `seqno_be` (network order).
static struct pbuf* tcp_output_alloc_header(struct tcp_pcb* pcb, uint16_t datalen, uint32_t seqno_be, uint8_t flags)
{
    struct pbuf* p = pbuf_alloc(PBUF_IP, (uint16_t)(TCP_HLEN + datalen), PBUF_RAM);
    if (p == nullptr) {
        return nullptr;
    }
    auto* h = static_cast<struct tcp_hdr*>(p->payload);
    h->src = lwip_htons(pcb->local_port);
    h->dest = lwip_htons(pcb->remote_port);
    h->seqno = seqno_be;
    h->ackno = lwip_htonl(pcb->rcv_nxt);
    TCPH_HDRLEN_FLAGS_SET(h, 5, flags);
    h->wnd = lwip_htons(tcp_wnd_field(pcb, pcb->rcv_ann_wnd, false));
    h->chksum = 0;
    h->urgp = 0;
    pcb->rcv_ann_right_edge = pcb->rcv_nxt + pcb->rcv_ann_wnd;
    return p;
}

err_t tcp_send_empty_ack(struct tcp_pcb* pcb)
{
    struct pbuf* p = tcp_output_alloc_header(pcb, 0, lwip_htonl(pcb->snd_nxt), TCP_ACK);
    if (p == nullptr) {
        // The fast timer tries again.
        tcp_set_flags(pcb, TF_ACK_DELAY | TF_ACK_NOW);
        return ERR_BUF;
    }
    const err_t err = tcp_output_control_segment(pcb, p, &pcb->local_ip, &pcb->remote_ip, pcb->ttl, pcb->tos, nullptr);
    if (err != ERR_OK) {
        tcp_set_flags(pcb, TF_ACK_DELAY | TF_ACK_NOW);
    } else {
        tcp_clear_flags(pcb, TF_ACK_DELAY | TF_ACK_NOW);
    }
    return err;
}

void tcp_rst(const struct tcp_pcb* pcb, uint32_t seqno, uint32_t ackno, const ip_addr_t* local_ip,
             const ip_addr_t* remote_ip, uint16_t local_port, uint16_t remote_port)
{
    struct pbuf* p = pbuf_alloc(PBUF_IP, TCP_HLEN, PBUF_RAM);
    if (p == nullptr) {
        return;
    }
    auto* h = static_cast<struct tcp_hdr*>(p->payload);
    h->src = lwip_htons(local_port);
    h->dest = lwip_htons(remote_port);
    h->seqno = lwip_htonl(seqno);
    h->ackno = lwip_htonl(ackno);
    TCPH_HDRLEN_FLAGS_SET(h, 5, TCP_RST | TCP_ACK);
    h->wnd = lwip_htons(TCP_WND_UNSCALED);
    h->chksum = 0;
    h->urgp = 0;
    struct netif* netif = nullptr;
    if (pcb != nullptr && pcb->netif_idx != 0) {
        netif = netif_get_by_index(pcb->netif_idx);
    } else {
        netif = ip_route(local_ip, remote_ip);
    }
    if (netif == nullptr) {
        pbuf_free(p);
        return;
    }
    tcp_output_control_segment(pcb, p, local_ip, remote_ip, TCP_TTL, 0, netif);
}

err_t tcp_keepalive(struct tcp_pcb* pcb)
{
    // RFC 1122 4.2.3.6: an old sequence number makes the peer answer with an ACK.
    struct pbuf* p = tcp_output_alloc_header(pcb, 0, lwip_htonl(pcb->snd_nxt - 1), TCP_ACK);
    if (p == nullptr) {
        return ERR_MEM;
    }
    return tcp_output_control_segment(pcb, p, &pcb->local_ip, &pcb->remote_ip, pcb->ttl, 0, nullptr);
}

err_t tcp_zero_window_probe(struct tcp_pcb* pcb)
{
    struct tcp_seg* seg = pcb->unsent;
    if (seg == nullptr) {
        return ERR_OK;
    }
    if (pcb->persist_probe < 0xff) {
        ++pcb->persist_probe;
    }
    // The probe carries the next byte the peer has not acknowledged (RFC 9293 3.8.6.1): the
    // segment's first, or a later one when an earlier probe byte was acknowledged. With only the
    // segment's FIN left, the probe is that FIN.
    const uint32_t seqno = lwip_ntohl(seg->tcphdr->seqno);
    uint16_t skip = 0;
    if (TCP_SEQ_GT(pcb->lastack, seqno)) {
        const uint32_t acked = pcb->lastack - seqno;
        skip = (uint16_t)(acked < seg->len ? acked : seg->len);
    }
    const bool is_fin = (TCPH_FLAGS(seg->tcphdr) & TCP_FIN) != 0 && skip == seg->len;
    const uint16_t len = is_fin ? 0 : 1;
    struct pbuf* p =
        tcp_output_alloc_header(pcb, len, lwip_htonl(seqno + skip), is_fin ? (TCP_ACK | TCP_FIN) : TCP_ACK);
    if (p == nullptr) {
        return ERR_MEM;
    }
    if (!is_fin) {
        auto* d = static_cast<uint8_t*>(p->payload) + TCP_HLEN;
        pbuf_copy_partial(seg->p, d, 1, (uint16_t)(seg->p->tot_len - seg->len + skip));
    }
    const uint32_t snd_nxt = seqno + skip + 1;
    if (TCP_SEQ_LT(pcb->snd_nxt, snd_nxt)) {
        pcb->snd_nxt = snd_nxt;
    }
    return tcp_output_control_segment(pcb, p, &pcb->local_ip, &pcb->remote_ip, pcb->ttl, 0, nullptr);
}

static err_t tcp_output_segment(struct tcp_seg* seg, struct tcp_pcb* pcb, struct netif* netif)
{
    if (seg->p->ref != 1) {
        // Still referenced by an earlier transmission (a driver queue): don't touch it.
        return ERR_OK;
    }
    seg->tcphdr->ackno = lwip_htonl(pcb->rcv_nxt);
    const bool syn = (TCPH_FLAGS(seg->tcphdr) & TCP_SYN) != 0;
    seg->tcphdr->wnd = lwip_htons(tcp_wnd_field(pcb, pcb->rcv_ann_wnd, syn));
    pcb->rcv_ann_right_edge = pcb->rcv_nxt + pcb->rcv_ann_wnd;
    auto* opts = reinterpret_cast<uint8_t*>(seg->tcphdr + 1);
    if (seg->flags & TF_SEG_OPTS_MSS) {
        const uint16_t mss = tcp_eff_send_mss_netif(TCP_MSS, netif, &pcb->remote_ip);
        const uint8_t opt[TCP_OPT_LEN_MSS] = {2, 4, (uint8_t)(mss >> 8), (uint8_t)mss};
        memcpy(opts, opt, sizeof(opt));
        opts += sizeof(opt);
    }
    if (seg->flags & TF_SEG_OPTS_WND_SCALE) {
        const uint8_t opt[TCP_OPT_LEN_WND_SCALE] = {1, 3, 3, (uint8_t)TCP_RCV_SCALE};
        memcpy(opts, opt, sizeof(opt));
    }
    if (pcb->rtime < 0) {
        pcb->rtime = 0;
    }
    // Karn's rule: only a first transmission is timed (one that starts at or beyond snd_nxt). The
    // ACK of a segment sent again cannot tell which copy it answers, and a sample from it would undo
    // the time-out's back-off. The SYN of an active open is counted in snd_nxt before it leaves, so
    // it is never timed either: no ACK in SYN_SENT takes a sample.
    const uint32_t seqno = lwip_ntohl(seg->tcphdr->seqno);
    if (pcb->rttest == 0 && TCP_SEQ_GEQ(seqno, pcb->snd_nxt)) {
        pcb->rttest = tcp_ticks;
        pcb->rtseq = seqno;
    }
    // Drop the IP header of an earlier transmission.
    const uint16_t len = (uint16_t)(reinterpret_cast<uint8_t*>(seg->tcphdr) - static_cast<uint8_t*>(seg->p->payload));
    if (len > 0) {
        pbuf_remove_header(seg->p, len);
    }
    tcp_fill_checksum(seg->p, &pcb->local_ip, &pcb->remote_ip, netif);
    return ip_output_if(seg->p, &pcb->local_ip, &pcb->remote_ip, pcb->ttl, pcb->tos, IP_PROTO_TCP_NUM, netif);
}

// Nagle (RFC 896, RFC 1122 4.2.3.4): send when nothing is in flight, when a full segment is
// ready, or when the queue cannot grow any more.
static bool tcp_do_output_nagle(const struct tcp_pcb* pcb)
{
    return pcb->unacked == nullptr || (pcb->flags & (TF_NODELAY | TF_INFR)) ||
           (pcb->unsent != nullptr && (pcb->unsent->next != nullptr || pcb->unsent->len >= pcb->mss)) ||
           pcb->snd_buf == 0 || pcb->snd_queuelen >= TCP_SND_QUEUELEN;
}

// Puts a sent segment on unacked, in sequence order (a fast retransmission may send an older one).
// New data goes behind the last segment, which the PCB keeps, so a long flight is not walked.
static void tcp_queue_unacked(struct tcp_pcb* pcb, struct tcp_seg* seg)
{
    LWIP_ASSERT("unacked_last ends unacked", pcb->unacked == nullptr
                                                 ? pcb->unacked_last == nullptr
                                                 : pcb->unacked_last != nullptr && pcb->unacked_last->next == nullptr);
    seg->next = nullptr;
    if (pcb->unacked == nullptr) {
        pcb->unacked = seg;
        pcb->unacked_last = seg;
    } else if (TCP_SEQ_LT(lwip_ntohl(seg->tcphdr->seqno), lwip_ntohl(pcb->unacked_last->tcphdr->seqno))) {
        struct tcp_seg** cur = &pcb->unacked;
        while (*cur != nullptr && TCP_SEQ_LT(lwip_ntohl((*cur)->tcphdr->seqno), lwip_ntohl(seg->tcphdr->seqno))) {
            cur = &(*cur)->next;
        }
        seg->next = *cur;
        *cur = seg;
    } else {
        pcb->unacked_last->next = seg;
        pcb->unacked_last = seg;
    }
}

err_t tcp_output(struct tcp_pcb* pcb)
{
    LWIP_ASSERT_CORE_LOCKED();
    if (tcp_input_pcb == pcb) {
        // tcp_input sends when it has finished with this PCB.
        return ERR_OK;
    }
    const uint32_t wnd = pcb->snd_wnd < pcb->cwnd ? pcb->snd_wnd : pcb->cwnd;
    struct tcp_seg* seg = pcb->unsent;
    if (seg == nullptr) {
        if (pcb->flags & TF_ACK_NOW) {
            return tcp_send_empty_ack(pcb);
        }
        tcp_clear_flags(pcb, TF_NAGLEMEMERR);
        return ERR_OK;
    }
    struct netif* netif = tcp_route(pcb, &pcb->local_ip, &pcb->remote_ip);
    if (netif == nullptr) {
        return ERR_RTE;
    }
    if (ip_addr_isany(&pcb->local_ip)) {
        const ip_addr_t* local = ip_netif_get_local_ip(netif, &pcb->remote_ip);
        if (local == nullptr) {
            return ERR_RTE;
        }
        ip_addr_copy(pcb->local_ip, *local);
        tcp_index_update(pcb);
    }
    if (lwip_ntohl(seg->tcphdr->seqno) - pcb->lastack + seg->len > wnd) {
        // The peer's window is closed with nothing in flight: only the persist timer can
        // discover that it opened again (RFC 1122 4.2.2.17).
        if (wnd == pcb->snd_wnd && pcb->unacked == nullptr && pcb->persist_backoff == 0) {
            pcb->persist_cnt = 0;
            pcb->persist_backoff = 1;
            pcb->persist_probe = 0;
        }
        if (pcb->flags & TF_ACK_NOW) {
            return tcp_send_empty_ack(pcb);
        }
        tcp_clear_flags(pcb, TF_NAGLEMEMERR);
        return ERR_OK;
    }
    pcb->persist_backoff = 0;
    while (seg != nullptr && lwip_ntohl(seg->tcphdr->seqno) - pcb->lastack + seg->len <= wnd) {
        if (!tcp_do_output_nagle(pcb) && !(pcb->flags & (TF_NAGLEMEMERR | TF_FIN))) {
            break;
        }
        if (pcb->state != SYN_SENT) {
            TCPH_SET_FLAG(seg->tcphdr, TCP_ACK);
        }
        const err_t err = tcp_output_segment(seg, pcb, netif);
        if (err != ERR_OK) {
            tcp_set_flags(pcb, TF_NAGLEMEMERR);
            return err;
        }
        pcb->unsent = seg->next;
        if (pcb->state != SYN_SENT) {
            tcp_clear_flags(pcb, TF_ACK_DELAY | TF_ACK_NOW);
        }
        const uint32_t snd_nxt = lwip_ntohl(seg->tcphdr->seqno) + TCP_TCPLEN(seg);
        if (TCP_SEQ_LT(pcb->snd_nxt, snd_nxt)) {
            pcb->snd_nxt = snd_nxt;
        }
        if (TCP_TCPLEN(seg) > 0) {
            tcp_queue_unacked(pcb, seg);
        } else {
            tcp_seg_free(seg);
        }
        seg = pcb->unsent;
    }
    if (pcb->unsent == nullptr) {
        pcb->unsent_oversize = 0;
    }
    tcp_clear_flags(pcb, TF_NAGLEMEMERR);
    return ERR_OK;
}
