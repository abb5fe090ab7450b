// IPv6 fragment reassembly (RFC 8200 section 4.5). Overlapping fragments drop the whole datagram
// (RFC 5722). An incomplete datagram is given up IP6_REASS_MAXAGE (60) seconds after its first
// fragment, measured on sys_now(), however often the host calls the timer.
#include "lwip/ip6_frag.h"

#include "lwip/icmp6.h"
#include "lwip/ip.h"
#include "lwip/mem.h"
#include "lwip/memp.h"
#include "lwip/priv/ip6_frag_priv.h"
#include "lwip/stats.h"
#include "lwip/timeouts.h"

namespace {

// Collects IPv6 fragments until a datagram is complete and then copies it into one new packet.
// Each datagram under reassembly is an entry in g_reass6 with its fragments sorted by offset, and
// g_reass6_pbufs counts the buffers held by all of them against one limit. ip6_reass needs the
// current header and header length set in ip_data and `p` at the fragment header. Entries leave
// through freeDatagram, whether completed, overlapped or expired.
struct ip6_reassdata* g_reass6 = NULL;
u16_t g_reass6_pbufs = 0;

bool expired(u32_t now, u32_t deadline)
{
    // The signed difference keeps working when the millisecond clock wraps: now 0xFFFFFFF0 against
    // deadline 0x100 is negative, so not yet expired.
    return (s32_t)(now - deadline) >= 0;
}

// Unlinks the entry and frees it with all its fragments, so `ipr` is invalid afterwards. With
// `notify`, the sender is told, but only if the fragment at offset 0 has arrived.
void freeDatagram(struct ip6_reassdata* ipr, bool notify)
{
    struct ip6_reassdata** link = &g_reass6;
    while (*link != NULL && *link != ipr) {
        link = &(*link)->next;
    }
    if (*link == ipr) {
        *link = ipr->next;
    }
    for (struct ip6_reass_frag* f = ipr->frags; f != NULL;) {
        struct ip6_reass_frag* next = f->next;
        if (notify && f == ipr->frags && f->start == 0) {
            ip6_addr_t src;
            ip6_addr_t dest;
            std::memcpy(&src, &ipr->hdr.src, sizeof(src));
            std::memcpy(&dest, &ipr->hdr.dest, sizeof(dest));
            // Must come before the buffer is freed. The fragment still starts at its IPv6 header,
            // because ip6_reass moved the payload back before queuing it.
            icmp6_time_exceeded_with_addrs(f->p, ICMP6_TE_FRAG, &src, &dest);
        }
        pbuf_free(f->p);
        mem_free(f);
        f = next;
    }
    g_reass6_pbufs = (u16_t)(g_reass6_pbufs - ipr->pbufs);
    memp_free(MEMP_IP6_REASSDATA, ipr);
}

// Uses up the entry in either case: if no buffer can be had, the datagram is lost and NULL is
// returned.
struct pbuf* assemble(struct ip6_reassdata* ipr)
{
    // Fits 16 bits because ip6_reass refuses fragments ending beyond 65495, which is 65535 minus
    // the 40-byte header.
    const u16_t total = (u16_t)(IP6_HLEN + ipr->datagram_len);
    struct pbuf* out = pbuf_alloc(PBUF_IP, total, PBUF_POOL);
    if (out == NULL) {
        freeDatagram(ipr, false);
        return NULL;
    }
    struct ip6_hdr hdr = ipr->hdr;
    // The new packet has no fragment header and none of the extension headers before it, so the
    // fixed header names directly what followed the fragment header.
    hdr._nexth = ipr->nexth;
    IP6H_PLEN_SET(&hdr, ipr->datagram_len);
    pbuf_take(out, &hdr, IP6_HLEN);
    for (struct ip6_reass_frag* f = ipr->frags; f != NULL; f = f->next) {
        const u16_t len = (u16_t)(f->end - f->start);
        u8_t chunk[256];
        for (u16_t done = 0; done < len;) {
            // Copies through a small stack buffer, as both sides may be chains: 1000 bytes go as
            // 256, 256, 256 and 232.
            const u16_t n = (u16_t)LWIP_MIN((u16_t)sizeof(chunk), (u16_t)(len - done));
            pbuf_copy_partial(f->p, chunk, n, (u16_t)(f->data_offset + done));
            pbuf_take_at(out, chunk, n, (u16_t)(IP6_HLEN + f->start + done));
            done = (u16_t)(done + n);
        }
    }
    freeDatagram(ipr, false);
    return out;
}

} // namespace

void ip6_reass_tmr(void)
{
    const u32_t now = sys_now();
    for (struct ip6_reassdata* r = g_reass6; r != NULL;) {
        // Read first, because freeDatagram releases the entry.
        struct ip6_reassdata* next = r->next;
        if (expired(now, r->expires)) {
            freeDatagram(r, true);
        }
        r = next;
    }
}

// Takes over `p`. Returns the whole datagram, starting at its fixed header, when this fragment
// completes it; NULL means the fragment was kept or dropped.
struct pbuf* ip6_reass(struct pbuf* p)
{
    // p is at the fragment header; the fixed header and the unfragmentable part lie before it.
    const struct ip6_hdr* ip6hdr = ip6_current_header();
    const u16_t unfrag_len = ip_current_header_tot_len();
    if (ip6hdr == NULL || p->len < IP6_FRAG_HLEN) {
        LWIP_STATS_DROP(ip6_frag, lenerr);
        pbuf_free(p);
        return NULL;
    }
    struct ip6_frag_hdr frag;
    std::memcpy(&frag, p->payload, sizeof(frag));
    // The upper 13 bits count 8-byte units, so masking off the low three gives the offset in bytes
    // without a shift.
    const u16_t offset = (u16_t)(lwip_ntohs(frag._fragment_offset) & IP6_FRAG_OFFSET_MASK);
    const bool more = (lwip_ntohs(frag._fragment_offset) & IP6_FRAG_MORE_FLAG) != 0;
    const u32_t plen = IP6H_PLEN(ip6hdr);
    // The payload length also covers the extension headers and the fragment header. With
    // unfrag_len 48 this is 8 + 8 = 16, so a payload length of 1000 leaves 984 data bytes.
    const u32_t consumed = (u32_t)(unfrag_len - IP6_HLEN) + IP6_FRAG_HLEN;
    if (plen < consumed) {
        LWIP_STATS_DROP(ip6_frag, lenerr);
        pbuf_free(p);
        return NULL;
    }
    const u32_t len = plen - consumed;
    const u32_t end = (u32_t)offset + len;
    // Fragments other than the last must be a multiple of 8 long, since the next offset cannot
    // express anything else.
    if (end > 0xFFFFu - IP6_HLEN || (more && (len % 8) != 0)) {
        LWIP_STATS_DROP(ip6_frag, lenerr);
        pbuf_free(p);
        return NULL;
    }
    // Keep the fragment from its IPv6 header on, for an ICMPv6 error on expiry.
    pbuf_header_force(p, (s16_t)unfrag_len);
    const u16_t clen = pbuf_clen(p);
    // When the limit is reached the new fragment is refused; datagrams already queued are not
    // given up for it.
    if (g_reass6_pbufs + clen > IP6_REASS_MAX_PBUFS) {
        LWIP_STATS_DROP(ip6_frag, memerr);
        pbuf_free(p);
        return NULL;
    }

    struct ip6_reassdata* ipr = g_reass6;
    for (; ipr != NULL; ipr = ipr->next) {
        if (ipr->identification == frag._identification &&
            std::memcmp(&ipr->hdr.src, &ip6hdr->src, sizeof(ip6_addr_p_t)) == 0 &&
            std::memcmp(&ipr->hdr.dest, &ip6hdr->dest, sizeof(ip6_addr_p_t)) == 0) {
            break;
        }
    }
    if (ipr == NULL) {
        ipr = (struct ip6_reassdata*)memp_malloc(MEMP_IP6_REASSDATA);
        if (ipr == NULL) {
            LWIP_STATS_DROP(ip6_frag, memerr);
            pbuf_free(p);
            return NULL;
        }
        std::memset(ipr, 0, sizeof(*ipr));
        std::memcpy(&ipr->hdr, ip6hdr, IP6_HLEN);
        ipr->identification = frag._identification;
        ipr->nexth = frag._nexth;
        // Set once by the first fragment to arrive; later ones do not extend it.
        ipr->expires = sys_now() + IP6_REASS_MAXAGE * 1000u;
        ipr->next = g_reass6;
        g_reass6 = ipr;
    } else if (offset == 0) {
        // The fragment at offset 0 decides the next header, even if another one created the entry.
        ipr->nexth = frag._nexth;
    }

    struct ip6_reass_frag** link = &ipr->frags;
    while (*link != NULL && (*link)->start < offset) {
        link = &(*link)->next;
    }
    const struct ip6_reass_frag* prev = NULL;
    for (struct ip6_reass_frag* f = ipr->frags; f != NULL && f->start < offset; f = f->next) {
        prev = f;
    }
    // Refuses a fragment that runs into its successor, repeats a start offset, begins inside its
    // predecessor (992 after one ending at 1000), passes the known end, or announces a different
    // end.
    const bool overlaps = (*link != NULL && (*link)->start < end) || (*link != NULL && (*link)->start == offset) ||
                          (prev != NULL && prev->end > offset) ||
                          ((ipr->flags & IP6_REASS_FLAG_LASTFRAG) && end > ipr->datagram_len) ||
                          (!more && (ipr->flags & IP6_REASS_FLAG_LASTFRAG) && end != ipr->datagram_len);
    if (overlaps) {
        LWIP_STATS_DROP(ip6_frag, proterr);
        // Freed separately, because it is not yet linked into the entry.
        pbuf_free(p);
        freeDatagram(ipr, false); // RFC 5722: overlapping fragments discard the datagram
        return NULL;
    }
    auto* node = (struct ip6_reass_frag*)mem_malloc(sizeof(struct ip6_reass_frag));
    if (node == NULL) {
        LWIP_STATS_DROP(ip6_frag, memerr);
        pbuf_free(p);
        // An entry created just now would otherwise stay behind empty; one that already holds
        // fragments is kept.
        if (ipr->frags == NULL) {
            freeDatagram(ipr, false);
        }
        return NULL;
    }
    node->p = p;
    // Counted from the IPv6 header, where the payload now starts: 40 + 8 = 48 without extension
    // headers.
    node->data_offset = (u16_t)(unfrag_len + IP6_FRAG_HLEN);
    node->start = offset;
    node->end = (u16_t)end;
    node->next = *link;
    *link = node;
    ipr->pbufs = (u16_t)(ipr->pbufs + clen);
    g_reass6_pbufs = (u16_t)(g_reass6_pbufs + clen);
    if (!more) {
        ipr->flags |= IP6_REASS_FLAG_LASTFRAG;
        // Only the last fragment reveals the total length, which is where its data ends.
        ipr->datagram_len = (u16_t)end;
    }
    if (!(ipr->flags & IP6_REASS_FLAG_LASTFRAG)) {
        return NULL;
    }
    // Complete means no gaps: each fragment starts where the one before ended, as with 0 to 1232
    // and 1232 to 2000, and the final end equals the announced length.
    u16_t expected = 0;
    for (struct ip6_reass_frag* f = ipr->frags; f != NULL; f = f->next) {
        if (f->start != expected) {
            return NULL;
        }
        expected = f->end;
    }
    if (expected != ipr->datagram_len) {
        return NULL;
    }
    return assemble(ipr);
}
