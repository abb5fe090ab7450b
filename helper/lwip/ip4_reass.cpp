// IPv4 fragment reassembly (RFC 791, RFC 815). Fragments of one datagram (same source,
// destination and identification) are kept sorted by offset; overlapping fragments are dropped
// (RFC 5722's reasoning applies to IPv4 as well: overlaps are how filters get evaded). All
// datagrams under reassembly share a budget of IP_REASS_MAX_PBUFS buffers; when it is exhausted
// the oldest other datagram is given up.
//
// Lifetime: an incomplete datagram is given up IP_REASS_MAXAGE (15) seconds after its first
// fragment arrived, measured on sys_now(). The host calls ip_reass_tmr on its own schedule (the
// gateway does so about twice a second, not once), so the lifetime is kept as a deadline rather
// than a count of timer calls; calling the timer more often only makes expiry more punctual.
#include "lwip/icmp.h"
#include "lwip/inet_chksum.h"
#include "lwip/ip.h"
#include "lwip/ip4_frag.h"
#include "lwip/memp.h"
#include "lwip/priv/ip4_frag_priv.h"
#include "lwip/stats.h"
#include "lwip/timeouts.h"

namespace {

// Overlaid on the 20-byte IP header of each queued fragment (its header is saved in the entry).
struct ReassHelper {
    struct pbuf* next_pbuf;
    u16_t start;
    u16_t end;
} __attribute__((packed));
static_assert(sizeof(ReassHelper) <= IP_HLEN, "the helper fits in the fragment's header");

struct ip_reassdata* g_reassdatagrams = NULL;
u16_t g_reass_pbufcount = 0;

constexpr u32_t kReassLifetimeMs = IP_REASS_MAXAGE * 1000u;

ReassHelper* helperOf(struct pbuf* p)
{
    return (ReassHelper*)p->payload;
}

bool sameDatagram(const struct ip_reassdata* ipr, const struct ip_hdr* iphdr)
{
    return ipr->iphdr.src.addr == iphdr->src.addr && ipr->iphdr.dest.addr == iphdr->dest.addr &&
           IPH_ID(&ipr->iphdr) == IPH_ID(iphdr);
}

bool expiresBefore(u32_t a, u32_t b)
{
    return (s32_t)(a - b) < 0;
}

void dequeueDatagram(struct ip_reassdata* ipr, struct ip_reassdata* prev)
{
    if (g_reassdatagrams == ipr) {
        g_reassdatagrams = ipr->next;
    } else if (prev != NULL) {
        prev->next = ipr->next;
    }
    memp_free(MEMP_REASSDATA, ipr);
}

// Frees an incomplete datagram; when its first fragment is there, the sender learns of it by an
// ICMP time exceeded (code 1). Returns the buffers freed.
u16_t freeIncompleteDatagram(struct ip_reassdata* ipr, struct ip_reassdata* prev)
{
    u16_t pbufs_freed = 0;
    struct pbuf* p = ipr->p;
    if (p != NULL && helperOf(p)->start == 0) {
        struct pbuf* next = helperOf(p)->next_pbuf;
        std::memcpy(p->payload, &ipr->iphdr, IP_HLEN);
        icmp_time_exceeded(p, ICMP_TE_FRAG);
        pbufs_freed = (u16_t)(pbufs_freed + pbuf_clen(p));
        pbuf_free(p);
        p = next;
    }
    while (p != NULL) {
        struct pbuf* next = helperOf(p)->next_pbuf;
        pbufs_freed = (u16_t)(pbufs_freed + pbuf_clen(p));
        pbuf_free(p);
        p = next;
    }
    dequeueDatagram(ipr, prev);
    g_reass_pbufcount = (u16_t)(g_reass_pbufcount - pbufs_freed);
    return pbufs_freed;
}

// Gives up the oldest datagrams other than the one `fraghdr` belongs to until `pbufs_needed`
// buffers are free or at most one other datagram is left. Returns the buffers freed.
int removeOldestDatagrams(const struct ip_hdr* fraghdr, int pbufs_needed)
{
    int pbufs_freed = 0;
    int other_datagrams = 0;
    do {
        struct ip_reassdata* oldest = NULL;
        struct ip_reassdata* oldest_prev = NULL;
        struct ip_reassdata* prev = NULL;
        other_datagrams = 0;
        for (struct ip_reassdata* r = g_reassdatagrams; r != NULL; prev = r, r = r->next) {
            if (sameDatagram(r, fraghdr)) {
                continue;
            }
            other_datagrams++;
            // Among equal ages the one later in the queue goes first.
            if (oldest == NULL || !expiresBefore(oldest->expires, r->expires)) {
                oldest = r;
                oldest_prev = prev;
            }
        }
        if (oldest != NULL) {
            pbufs_freed += freeIncompleteDatagram(oldest, oldest_prev);
        }
    } while (pbufs_freed < pbufs_needed && other_datagrams > 1);
    return pbufs_freed;
}

struct ip_reassdata* enqueueNewDatagram(const struct ip_hdr* fraghdr, int clen)
{
    auto* ipr = (struct ip_reassdata*)memp_malloc(MEMP_REASSDATA);
    if (ipr == NULL) {
        if (removeOldestDatagrams(fraghdr, clen) >= clen) {
            ipr = (struct ip_reassdata*)memp_malloc(MEMP_REASSDATA);
        }
        if (ipr == NULL) {
            return NULL;
        }
    }
    std::memset(ipr, 0, sizeof(*ipr));
    ipr->expires = sys_now() + kReassLifetimeMs;
    ipr->next = g_reassdatagrams;
    g_reassdatagrams = ipr;
    std::memcpy(&ipr->iphdr, fraghdr, IP_HLEN);
    return ipr;
}

enum class Insert { Dropped, Queued };

// Puts the fragment into the offset-sorted list. Overlaps, duplicates of a start offset and
// fragments beyond a known end are refused.
Insert insertFragment(struct ip_reassdata* ipr, struct pbuf* new_p, u16_t start, u16_t end, bool is_last)
{
    if (is_last) {
        for (struct pbuf* q = ipr->p; q != NULL; q = helperOf(q)->next_pbuf) {
            if (helperOf(q)->end > end) {
                return Insert::Dropped; // earlier data lies beyond the announced end
            }
        }
    } else if ((ipr->flags & IP_REASS_FLAG_LASTFRAG) && end > ipr->datagram_len) {
        return Insert::Dropped;
    }
    struct pbuf* prev = NULL;
    struct pbuf* q = ipr->p;
    while (q != NULL && helperOf(q)->start < start) {
        prev = q;
        q = helperOf(q)->next_pbuf;
    }
    if (q != NULL && (helperOf(q)->start == start || end > helperOf(q)->start)) {
        return Insert::Dropped;
    }
    if (prev != NULL && helperOf(prev)->end > start) {
        return Insert::Dropped;
    }
    ReassHelper* h = helperOf(new_p);
    h->next_pbuf = q;
    h->start = start;
    h->end = end;
    if (prev == NULL) {
        ipr->p = new_p;
    } else {
        helperOf(prev)->next_pbuf = new_p;
    }
    return Insert::Queued;
}

bool isComplete(const struct ip_reassdata* ipr)
{
    if (!(ipr->flags & IP_REASS_FLAG_LASTFRAG) || ipr->p == NULL) {
        return false;
    }
    u16_t expected = 0;
    for (struct pbuf* q = ipr->p; q != NULL; q = helperOf(q)->next_pbuf) {
        if (helperOf(q)->start != expected) {
            return false;
        }
        expected = helperOf(q)->end;
    }
    return expected == ipr->datagram_len;
}

// Joins the fragments behind the first one, which gets the saved header back.
struct pbuf* assemble(struct ip_reassdata* ipr, struct ip_reassdata* prev)
{
    struct pbuf* first = ipr->p;
    struct pbuf* q = helperOf(first)->next_pbuf;
    std::memcpy(first->payload, &ipr->iphdr, IP_HLEN);
    auto* iphdr = (struct ip_hdr*)first->payload;
    IPH_LEN_SET(iphdr, lwip_htons((u16_t)(ipr->datagram_len + IP_HLEN)));
    IPH_OFFSET_SET(iphdr, 0);
    IPH_CHKSUM_SET(iphdr, 0);
    IPH_CHKSUM_SET(iphdr, inet_chksum(iphdr, IP_HLEN));
    while (q != NULL) {
        struct pbuf* next = helperOf(q)->next_pbuf;
        pbuf_remove_header(q, IP_HLEN);
        pbuf_cat(first, q);
        q = next;
    }
    dequeueDatagram(ipr, prev);
    g_reass_pbufcount = (u16_t)(g_reass_pbufcount - pbuf_clen(first));
    return first;
}

} // namespace

u16_t ip_reass_pbufcount_get(void)
{
    return g_reass_pbufcount;
}

void ip_reass_tmr(void)
{
    const u32_t now = sys_now();
    struct ip_reassdata* prev = NULL;
    struct ip_reassdata* r = g_reassdatagrams;
    while (r != NULL) {
        struct ip_reassdata* next = r->next;
        if (!expiresBefore(now, r->expires)) {
            freeIncompleteDatagram(r, prev);
        } else {
            prev = r;
        }
        r = next;
    }
}

struct pbuf* ip4_reass(struct pbuf* p)
{
    auto* fraghdr = (struct ip_hdr*)p->payload;
    if (IPH_HL_BYTES(fraghdr) != IP_HLEN || p->len < IP_HLEN) {
        LWIP_STATS_DROP(ip4_frag, opterr);
        pbuf_free(p);
        return NULL;
    }
    const u16_t offset = IPH_OFFSET_BYTES(fraghdr);
    const u16_t total = lwip_ntohs(IPH_LEN(fraghdr));
    if (total < IP_HLEN) {
        LWIP_STATS_DROP(ip4_frag, lenerr);
        pbuf_free(p);
        return NULL;
    }
    const u16_t len = (u16_t)(total - IP_HLEN);
    const bool is_last = (IPH_OFFSET(fraghdr) & PP_HTONS(IP_MF)) == 0;
    const u32_t end32 = (u32_t)offset + len;

    const u16_t clen = pbuf_clen(p);
    if (g_reass_pbufcount + clen > IP_REASS_MAX_PBUFS) {
        if (!removeOldestDatagrams(fraghdr, clen) || g_reass_pbufcount + clen > IP_REASS_MAX_PBUFS) {
            LWIP_STATS_DROP(ip4_frag, memerr);
            pbuf_free(p);
            return NULL;
        }
    }

    struct ip_reassdata* ipr_prev = NULL;
    struct ip_reassdata* ipr = g_reassdatagrams;
    for (; ipr != NULL; ipr_prev = ipr, ipr = ipr->next) {
        if (sameDatagram(ipr, fraghdr)) {
            break;
        }
    }
    if (ipr == NULL) {
        ipr = enqueueNewDatagram(fraghdr, clen);
        ipr_prev = NULL;
        if (ipr == NULL) {
            LWIP_STATS_DROP(ip4_frag, memerr);
            pbuf_free(p);
            return NULL;
        }
    } else if (offset == 0 && (lwip_ntohs(IPH_OFFSET(&ipr->iphdr)) & IP_OFFMASK) != 0) {
        // The first fragment's header is the one the datagram keeps.
        std::memcpy(&ipr->iphdr, fraghdr, IP_HLEN);
    }

    // The largest datagram is 65535 bytes including its 20-byte header.
    if (end32 > 0xFFFFu - IP_HLEN || insertFragment(ipr, p, offset, (u16_t)end32, is_last) == Insert::Dropped) {
        if (ipr->p == NULL) {
            dequeueDatagram(ipr, ipr_prev);
        }
        LWIP_STATS_DROP(ip4_frag, proterr);
        pbuf_free(p);
        return NULL;
    }
    g_reass_pbufcount = (u16_t)(g_reass_pbufcount + clen);
    if (is_last) {
        ipr->flags |= IP_REASS_FLAG_LASTFRAG;
        ipr->datagram_len = (u16_t)end32;
    }
    if (!isComplete(ipr)) {
        return NULL;
    }
    return assemble(ipr, ipr_prev);
}
