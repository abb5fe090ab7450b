// IPv4 fragmentation (RFC 791 section 3.2). Fragments reference the original chain instead of
// copying it: each fragment is a fresh 20-byte header followed by reference buffers that hold a
// reference on the original buffers until the fragment is freed.
#include "lwip/ip4_frag.h"
#include "lwip/inet_chksum.h"
#include "lwip/ip.h"
#include "lwip/memp.h"
#include "lwip/priv/ip4_frag_priv.h"

namespace {

void fragReferenceFree(struct pbuf* p)
{
    auto* pcr = (struct pbuf_custom_ref*)p;
    if (pcr->original != NULL) {
        pbuf_free(pcr->original);
    }
    memp_free(MEMP_FRAG_PBUF, pcr);
}

// Appends `len` bytes of the original chain, starting at `q` + `offset`, to `frag` as reference
// buffers. Returns false when a reference element cannot be had.
bool appendReferences(struct pbuf* frag, struct pbuf*& q, u16_t& offset, u16_t len)
{
    while (len > 0) {
        while (q != NULL && offset >= q->len) {
            offset = (u16_t)(offset - q->len);
            q = q->next;
        }
        if (q == NULL) {
            return false;
        }
        const u16_t take = LWIP_MIN((u16_t)(q->len - offset), len);
        auto* pcr = (struct pbuf_custom_ref*)memp_malloc(MEMP_FRAG_PBUF);
        if (pcr == NULL) {
            return false;
        }
        pcr->original = NULL;
        pcr->pc.custom_free_function = fragReferenceFree;
        struct pbuf* ref = pbuf_alloced_custom(PBUF_RAW, take, PBUF_REF, &pcr->pc, (u8_t*)q->payload + offset, take);
        if (ref == NULL) {
            memp_free(MEMP_FRAG_PBUF, pcr);
            return false;
        }
        pbuf_ref(q);
        pcr->original = q;
        pbuf_cat(frag, ref);
        offset = (u16_t)(offset + take);
        len = (u16_t)(len - take);
    }
    return true;
}

} // namespace

err_t ip4_frag(struct pbuf* p, struct netif* netif, const ip4_addr_t* dest)
{
    if (p->len < IP_HLEN) {
        return ERR_VAL;
    }
    const struct ip_hdr* original_iphdr = (const struct ip_hdr*)p->payload;
    if (IPH_HL_BYTES(original_iphdr) != IP_HLEN) {
        return ERR_VAL;
    }
    const u16_t ofo_field = lwip_ntohs(IPH_OFFSET(original_iphdr));
    if (ofo_field & IP_MF) {
        return ERR_VAL; // already a fragment: not split further
    }
    if (netif->mtu < IP_HLEN + 8) {
        // No room for one 8-byte block behind the header: splitting would never end.
        return ERR_VAL;
    }
    const u16_t nfb = (u16_t)((netif->mtu - IP_HLEN) / 8);
    u16_t left = (u16_t)(p->tot_len - IP_HLEN);
    u16_t blocks = (u16_t)(ofo_field & IP_OFFMASK);
    struct pbuf* q = p;
    u16_t q_offset = IP_HLEN;

    while (left > 0) {
        const u16_t fragsize = LWIP_MIN(left, (u16_t)(nfb * 8));
        struct pbuf* rambuf = pbuf_alloc(PBUF_LINK, IP_HLEN, PBUF_RAM);
        if (rambuf == NULL) {
            return ERR_MEM;
        }
        std::memcpy(rambuf->payload, original_iphdr, IP_HLEN);
        if (!appendReferences(rambuf, q, q_offset, fragsize)) {
            pbuf_free(rambuf);
            return ERR_MEM;
        }
        auto* iphdr = (struct ip_hdr*)rambuf->payload;
        const bool more = left > fragsize;
        // DF is never set in a fragment.
        IPH_OFFSET_SET(iphdr, lwip_htons((u16_t)((blocks & IP_OFFMASK) | (more ? IP_MF : 0))));
        IPH_LEN_SET(iphdr, lwip_htons((u16_t)(fragsize + IP_HLEN)));
        IPH_CHKSUM_SET(iphdr, 0);
        IPH_CHKSUM_SET(iphdr, inet_chksum(iphdr, IP_HLEN));
        if (netif->output != NULL) {
            netif->output(netif, rambuf, dest);
        }
        pbuf_free(rambuf);
        left = (u16_t)(left - fragsize);
        blocks = (u16_t)(blocks + fragsize / 8);
    }
    return ERR_OK;
}
