// Queueing application data and control flags as TCP segments on the unsent queue. Nothing is
// sent here; tcp_output does that.
#include <cstring>

#include "lwip/tcp_priv.h"

// Saturates at 0xffff instead of wrapping in the 16-bit result: 1461 gives 1464, while 65534 would
// round to 65536 and comes back as 65535.
static uint16_t tcp_mem_align(uint32_t size)
{
    const uint32_t aligned = (size + 3U) & ~3U;
    return (uint16_t)(aligned > 0xffffU ? 0xffffU : aligned);
}

// Takes over p even on failure: it is released on both error paths, so a caller that gets null
// back must not free it again.
struct tcp_seg* tcp_create_segment(const struct tcp_pcb* pcb, struct pbuf* p, uint8_t hdrflags, uint32_t seqno,
                                   uint8_t optflags)
{
    const uint8_t optlen = tcp_seg_optlen(optflags);
    auto* seg = static_cast<struct tcp_seg*>(memp_malloc(MEMP_TCP_SEG));
    if (seg == nullptr) {
        pbuf_free(p);
        return nullptr;
    }
    seg->flags = optflags;
    seg->next = nullptr;
    seg->p = p;
    // Must be computed before the header is added, because p->tot_len then grows by TCP_HLEN.
    // Options are not counted, so a bare SYN has len 0.
    seg->len = (uint16_t)(p->tot_len - optlen);
    if (pbuf_add_header(p, TCP_HLEN) != 0) {
        tcp_seg_free(seg);
        return nullptr;
    }
    seg->tcphdr = static_cast<struct tcp_hdr*>(p->payload);
    seg->tcphdr->src = lwip_htons(pcb->local_port);
    seg->tcphdr->dest = lwip_htons(pcb->remote_port);
    seg->tcphdr->seqno = lwip_htonl(seqno);
    seg->tcphdr->ackno = 0;
    // The header length is in 32-bit words: 5 for the plain 20 bytes, plus one per 4 option bytes,
    // so 4 bytes of options give 6.
    TCPH_HDRLEN_FLAGS_SET(seg->tcphdr, (5 + optlen / 4), hdrflags);
    seg->tcphdr->wnd = 0;
    seg->tcphdr->chksum = 0;
    seg->tcphdr->urgp = 0;
    return seg;
}

// A heap pbuf of `length` bytes, oversized (up to max_length) when more small writes are likely
// to follow, so they fill this segment instead of chaining new pbufs.
static struct pbuf* tcp_pbuf_prealloc(pbuf_layer layer, uint16_t length, uint16_t max_length, uint16_t* oversize,
                                      const struct tcp_pcb* pcb, uint8_t apiflags, bool first_seg)
{
    uint16_t alloc = length;
    // Spare room is worth its memory only if the segment is likely to wait: the caller announces
    // more data, or Nagle is on and something is already queued or in flight ahead of it. A
    // segment already at max_length has nothing to gain.
    if (length < max_length &&
        ((apiflags & TCP_WRITE_FLAG_MORE) ||
         (!(pcb->flags & TF_NODELAY) && (!first_seg || pcb->unsent != nullptr || pcb->unacked != nullptr)))) {
        const uint16_t grown = tcp_mem_align((uint32_t)length + TCP_OVERSIZE);
        alloc = grown < max_length ? grown : max_length;
    }
    struct pbuf* p = pbuf_alloc(layer, alloc, PBUF_RAM);
    if (p == nullptr) {
        return nullptr;
    }
    *oversize = (uint16_t)(p->len - length);
    // The spare bytes stay allocated behind the visible end. tcp_write later copies into them at
    // payload + len, which is why their number has to be reported through oversize.
    p->len = p->tot_len = length;
    return p;
}

static struct tcp_seg* tcp_last(struct tcp_seg* seg)
{
    if (seg != nullptr) {
        while (seg->next != nullptr) {
            seg = seg->next;
        }
    }
    return seg;
}

static struct pbuf* pbuf_last(struct pbuf* p)
{
    while (p->next != nullptr) {
        p = p->next;
    }
    return p;
}

// Lengthens a segment's pbuf chain by `extra` bytes already present behind its last pbuf.
static void tcp_seg_grow(struct tcp_seg* seg, uint16_t extra)
{
    // Each pbuf's tot_len covers itself and everything after it, so all of them grow, but only the
    // last one gains bytes of its own. Lengths 20 and 100 with 50 extra become 20 and 150, with
    // tot_len 170 and 150.
    for (struct pbuf* p = seg->p; p != nullptr; p = p->next) {
        p->tot_len = (uint16_t)(p->tot_len + extra);
        if (p->next == nullptr) {
            p->len = (uint16_t)(p->len + extra);
        }
    }
    seg->len = (uint16_t)(seg->len + extra);
}

// Refers to the caller's bytes without copying them, so that memory must stay valid and unchanged
// for as long as the segment may be sent or retransmitted.
static struct pbuf* tcp_ref_pbuf(pbuf_layer layer, const uint8_t* data, uint16_t len)
{
    struct pbuf* p = pbuf_alloc(layer, len, PBUF_REF);
    if (p != nullptr) {
        p->payload = const_cast<uint8_t*>(data);
    }
    return p;
}

// Queues all of the data or none. The steps below collect new pbufs and segments in local
// variables only, and the PCB's queues and counters change after the last allocation has
// succeeded. After ERR_MEM the caller can therefore repeat the same write.
err_t tcp_write(struct tcp_pcb* pcb, const void* arg, uint16_t len, uint8_t apiflags)
{
    LWIP_ASSERT_CORE_LOCKED();
    if (arg == nullptr) {
        return ERR_ARG;
    }
    if (pcb->state != ESTABLISHED && pcb->state != CLOSE_WAIT && pcb->state != SYN_SENT && pcb->state != SYN_RCVD) {
        return ERR_CONN;
    }
    if (len == 0) {
        return ERR_OK;
    }
    if (len > pcb->snd_buf || pcb->snd_queuelen >= TCP_SND_QUEUELEN) {
        tcp_set_flags(pcb, TF_NAGLEMEMERR);
        return ERR_MEM;
    }
    const auto* data = static_cast<const uint8_t*>(arg);
    // Segments are limited to half the largest window the peer has offered: with an mss of 1460
    // and a maximum window of 1000 they carry 500 bytes.
    uint16_t mss_local = pcb->mss < pcb->snd_wnd_max / 2 ? pcb->mss : (uint16_t)(pcb->snd_wnd_max / 2);
    // A maximum window of 0 or 1 halves to 0, and step 3 would then loop forever on empty
    // segments.
    if (mss_local == 0) {
        mss_local = pcb->mss;
    }
    const bool copy = (apiflags & TCP_WRITE_FLAG_COPY) != 0;
    uint16_t queuelen = pcb->snd_queuelen;
    uint16_t pos = 0;
    uint16_t oversize = 0;
    uint16_t oversize_used = 0;
    uint16_t extendlen = 0;
    struct pbuf* concat_p = nullptr;
    struct tcp_seg* queue = nullptr;
    struct tcp_seg* prev_seg = nullptr;
    struct tcp_seg* last_unsent = tcp_last(pcb->unsent);

    // Steps 1 and 2: fill the spare room of the last unsent segment, then extend it.
    if (last_unsent != nullptr) {
        const uint16_t used = (uint16_t)(last_unsent->len + tcp_seg_optlen(last_unsent->flags));
        uint16_t space = used < mss_local ? (uint16_t)(mss_local - used) : 0;
        oversize = pcb->unsent_oversize;
        if (oversize > 0) {
            // Only reserved here; the copy waits for the commit. With mss_local 1460, 1000 bytes
            // in the last segment, 200 spare and a write of 300, this takes 200, leaves space at
            // 260, and the remaining 100 go into an added pbuf.
            oversize_used = oversize < space ? oversize : space;
            if (oversize_used > len) {
                oversize_used = len;
            }
            pos = oversize_used;
            oversize = (uint16_t)(oversize - oversize_used);
            space = (uint16_t)(space - oversize_used);
        }
        // A segment without data, such as a queued SYN, is never extended; the data then starts a
        // new segment.
        if (pos < len && space > 0 && last_unsent->len > 0) {
            const uint16_t seglen = (uint16_t)(space < len - pos ? space : len - pos);
            if (copy) {
                concat_p = tcp_pbuf_prealloc(PBUF_RAW, seglen, space, &oversize, pcb, apiflags, true);
                if (concat_p == nullptr) {
                    goto memerr;
                }
                memcpy(concat_p->payload, data + pos, seglen);
                queuelen = (uint16_t)(queuelen + pbuf_clen(concat_p));
            } else {
                struct pbuf* lastp = pbuf_last(last_unsent->p);
                // The new data directly follows what the last pbuf already refers to, as when a
                // caller writes bytes 0 to 99 of a buffer and then goes on at byte 100.
                // Lengthening that pbuf costs no allocation and leaves queuelen as it is.
                if (lastp->type_internal == PBUF_REF && static_cast<uint8_t*>(lastp->payload) + lastp->len == data) {
                    extendlen = seglen;
                } else {
                    concat_p = tcp_ref_pbuf(PBUF_RAW, data + pos, seglen);
                    if (concat_p == nullptr) {
                        goto memerr;
                    }
                    queuelen = (uint16_t)(queuelen + pbuf_clen(concat_p));
                }
            }
            pos = (uint16_t)(pos + seglen);
        }
    }

    // Step 3: new segments.
    while (pos < len) {
        const uint16_t left = (uint16_t)(len - pos);
        const uint16_t seglen = left < mss_local ? left : mss_local;
        struct pbuf* p = nullptr;
        if (copy) {
            p = tcp_pbuf_prealloc(PBUF_TRANSPORT, seglen, mss_local, &oversize, pcb, apiflags, queue == nullptr);
            if (p == nullptr) {
                goto memerr;
            }
            memcpy(p->payload, data + pos, seglen);
        } else {
            struct pbuf* ref = tcp_ref_pbuf(PBUF_RAW, data + pos, seglen);
            if (ref == nullptr) {
                goto memerr;
            }
            // Referenced data has no room in front for headers, so an empty heap pbuf supplies it.
            // Such a segment therefore counts as two or more pbufs against TCP_SND_QUEUELEN.
            p = pbuf_alloc(PBUF_TRANSPORT, 0, PBUF_RAM);
            if (p == nullptr) {
                pbuf_free(ref);
                goto memerr;
            }
            pbuf_cat(p, ref);
            oversize = 0;
        }
        queuelen = (uint16_t)(queuelen + pbuf_clen(p));
        // p belongs to no segment yet, so it is freed here; memerr releases the segments built
        // before it.
        if (queuelen > TCP_SND_QUEUELEN) {
            pbuf_free(p);
            goto memerr;
        }
        // snd_lbb stays fixed until the commit, so pos alone places the segment: with snd_lbb
        // 5000, the one at pos 1460 gets sequence number 6460.
        struct tcp_seg* seg = tcp_create_segment(pcb, p, 0, pcb->snd_lbb + pos, 0);
        if (seg == nullptr) {
            goto memerr;
        }
        if (queue == nullptr) {
            queue = seg;
        } else {
            prev_seg->next = seg;
        }
        prev_seg = seg;
        pos = (uint16_t)(pos + seglen);
    }

    // Everything is allocated: commit in order.
    if (oversize_used > 0) {
        // This has to come before concat_p is attached: the spare room lies behind the current
        // last pbuf, and these are the first bytes of the write.
        struct pbuf* lastp = pbuf_last(last_unsent->p);
        memcpy(static_cast<uint8_t*>(lastp->payload) + lastp->len, data, oversize_used);
        tcp_seg_grow(last_unsent, oversize_used);
    }
    pcb->unsent_oversize = oversize;
    if (concat_p != nullptr) {
        pbuf_cat(last_unsent->p, concat_p);
        last_unsent->len = (uint16_t)(last_unsent->len + concat_p->tot_len);
    } else if (extendlen > 0) {
        tcp_seg_grow(last_unsent, extendlen);
    }
    // queue is null when everything fitted into the last segment. With no last segment it cannot
    // be, since len is above 0.
    if (last_unsent == nullptr) {
        pcb->unsent = queue;
    } else {
        last_unsent->next = queue;
    }
    pcb->snd_lbb += len;
    pcb->snd_buf = (tcpwnd_size_t)(pcb->snd_buf - len);
    pcb->snd_queuelen = queuelen;
    if (!(apiflags & TCP_WRITE_FLAG_MORE)) {
        // PSH goes on the segment holding the final byte of this write, which is the old last one
        // if no new segment was needed.
        struct tcp_seg* touched = prev_seg != nullptr ? prev_seg : last_unsent;
        if (touched != nullptr) {
            TCPH_SET_FLAG(touched->tcphdr, TCP_PSH);
        }
    }
    return ERR_OK;

memerr:
    tcp_set_flags(pcb, TF_NAGLEMEMERR);
    // Nothing collected so far was linked to the PCB, so freeing it here cannot touch data queued
    // earlier.
    if (concat_p != nullptr) {
        pbuf_free(concat_p);
    }
    tcp_segs_free(queue);
    return ERR_MEM;
}

err_t tcp_enqueue_flags(struct tcp_pcb* pcb, uint8_t flags)
{
    // A FIN may exceed the queue limit, so that a full queue cannot keep the connection from
    // closing.
    if (pcb->snd_queuelen >= TCP_SND_QUEUELEN && !(flags & TCP_FIN)) {
        tcp_set_flags(pcb, TF_NAGLEMEMERR);
        return ERR_MEM;
    }
    uint8_t optflags = 0;
    if (flags & TCP_SYN) {
        optflags = TF_SEG_OPTS_MSS;
        // Window scaling is offered on our SYN, and on a SYN-ACK only when the peer's SYN offered it
        // (RFC 7323 2.2).
        if (!(flags & TCP_ACK) || (pcb->flags & TF_WND_SCALE)) {
            optflags |= TF_SEG_OPTS_WND_SCALE;
        }
    }
    const uint8_t optlen = tcp_seg_optlen(optflags);
    struct pbuf* p = pbuf_alloc(PBUF_TRANSPORT, optlen, PBUF_RAM);
    if (p == nullptr) {
        tcp_set_flags(pcb, TF_NAGLEMEMERR);
        return ERR_MEM;
    }
    struct tcp_seg* seg = tcp_create_segment(pcb, p, flags, pcb->snd_lbb, optflags);
    if (seg == nullptr) {
        tcp_set_flags(pcb, TF_NAGLEMEMERR);
        return ERR_MEM;
    }
    struct tcp_seg* last = tcp_last(pcb->unsent);
    if (last == nullptr) {
        pcb->unsent = seg;
    } else {
        last->next = seg;
    }
    // The spare room recorded for the former last segment is no longer at the end of the queue,
    // and this segment has none.
    pcb->unsent_oversize = 0;
    // SYN and FIN take up a sequence number although they carry no data: a SYN sent at 1000 puts
    // the first data byte at 1001.
    if (flags & (TCP_SYN | TCP_FIN)) {
        ++pcb->snd_lbb;
    }
    if (flags & TCP_FIN) {
        tcp_set_flags(pcb, TF_FIN);
    }
    pcb->snd_queuelen = (uint16_t)(pcb->snd_queuelen + pbuf_clen(seg->p));
    return ERR_OK;
}

err_t tcp_send_fin(struct tcp_pcb* pcb)
{
    struct tcp_seg* last = tcp_last(pcb->unsent);
    // Setting the flag needs no memory, so it cannot fail. The last segment is the right place
    // because the FIN must follow all queued data.
    if (last != nullptr && (TCPH_FLAGS(last->tcphdr) & (TCP_SYN | TCP_FIN | TCP_RST)) == 0) {
        // Piggy-back the FIN on the last queued data segment.
        TCPH_SET_FLAG(last->tcphdr, TCP_FIN);
        tcp_set_flags(pcb, TF_FIN);
        return ERR_OK;
    }
    return tcp_enqueue_flags(pcb, TCP_FIN);
}

// Cuts the first unsent segment after `split` data bytes and queues a copy of the rest right
// behind it. ERR_OK also means it was short enough already, so tcp_persist_step can go straight on
// to tcp_output. On an error the segment is unchanged.
err_t tcp_split_unsent_seg(struct tcp_pcb* pcb, uint16_t split)
{
    struct tcp_seg* useg = pcb->unsent;
    if (useg == nullptr) {
        return ERR_MEM;
    }
    if (split == 0) {
        return ERR_VAL;
    }
    if (useg->len <= split) {
        return ERR_OK;
    }
    const uint8_t optflags = (uint8_t)(useg->flags & (TF_SEG_OPTS_MSS | TF_SEG_OPTS_WND_SCALE));
    const uint8_t optlen = tcp_seg_optlen(optflags);
    const uint16_t remainder = (uint16_t)(useg->len - split);
    struct pbuf* p = pbuf_alloc(PBUF_TRANSPORT, (uint16_t)(remainder + optlen), PBUF_RAM);
    if (p == nullptr) {
        return ERR_MEM;
    }
    // The data starts behind the TCP header (and the option, if any).
    const uint16_t offset = (uint16_t)(useg->p->tot_len - useg->len);
    // With a 20-byte header, 1000 data bytes and a split of 300, the copy starts at offset 320 and
    // takes 700 bytes. The new segment's sequence number is 300 higher.
    if (pbuf_copy_partial(useg->p, static_cast<uint8_t*>(p->payload) + optlen, remainder, (uint16_t)(offset + split)) !=
        remainder) {
        pbuf_free(p);
        return ERR_MEM;
    }
    // The remainder keeps PSH and FIN; the first part loses them.
    const uint8_t split_flags = TCPH_FLAGS(useg->tcphdr);
    const uint8_t remainder_flags = (uint8_t)(split_flags & (TCP_PSH | TCP_FIN));
    struct tcp_seg* seg =
        tcp_create_segment(pcb, p, remainder_flags, lwip_ntohl(useg->tcphdr->seqno) + split, optflags);
    if (seg == nullptr) {
        return ERR_MEM;
    }
    // A FIN left on the first part would end the stream at the cut, before the remainder.
    TCPH_UNSET_FLAG(useg->tcphdr, TCP_PSH | TCP_FIN);
    // Trimming can free whole pbufs of the chain, so the old count is taken off before it and the
    // new one added after.
    pcb->snd_queuelen = (uint16_t)(pcb->snd_queuelen - pbuf_clen(useg->p));
    pbuf_realloc(useg->p, (uint16_t)(useg->p->tot_len - remainder));
    useg->len = split;
    pcb->snd_queuelen = (uint16_t)(pcb->snd_queuelen + pbuf_clen(useg->p) + pbuf_clen(seg->p));
    seg->next = useg->next;
    useg->next = seg;
    // Only if the remainder is now last does the recorded spare room lapse, as its pbuf was
    // allocated to the exact size. Otherwise the value describes a later segment and stays valid.
    if (seg->next == nullptr) {
        pcb->unsent_oversize = 0;
    }
    return ERR_OK;
}
