// ICMP for IPv4 (RFC 792): answers echo requests, including those for foreign addresses taken in
// through the accept-any flag (the reply leaves from the address the request was sent to), and
// sends destination unreachable and time exceeded errors.
#include "lwip/icmp.h"

#include "lwip/inet_chksum.h"
#include "lwip/ip.h"
#include "lwip/stats.h"

namespace {

// Bytes of the offending datagram quoted in an error: its header and the first 8 data bytes.
constexpr u16_t kIcmpDataSize = IP_HLEN + 8;

void sendIcmpError(struct pbuf* p, u8_t type, u8_t code)
{
    if (p == NULL || p->tot_len < IP_HLEN) {
        return;
    }
    struct pbuf* q = pbuf_alloc(PBUF_IP, (u16_t)(ICMP_HLEN + kIcmpDataSize), PBUF_RAM);
    if (q == NULL) {
        return;
    }
    auto* icmphdr = (struct icmp_echo_hdr*)q->payload;
    icmphdr->type = type;
    icmphdr->code = code;
    icmphdr->id = 0;
    icmphdr->seqno = 0;
    u8_t* quoted = (u8_t*)q->payload + ICMP_HLEN;
    std::memset(quoted, 0, kIcmpDataSize);
    // A short offending packet is quoted as far as it goes.
    pbuf_copy_partial(p, quoted, LWIP_MIN(p->tot_len, kIcmpDataSize), 0);

    ip4_addr_t dest;
    std::memcpy(&dest.addr, quoted + 12, sizeof(dest.addr)); // the offending packet's source
    struct netif* netif = ip4_route(&dest);
    if (netif != NULL) {
        icmphdr->chksum = 0;
        icmphdr->chksum = inet_chksum(icmphdr, q->len);
        ip4_output_if(q, NULL, &dest, ICMP_TTL, 0, IP_PROTO_ICMP, netif);
    }
    pbuf_free(q);
}

} // namespace

void icmp_input(struct pbuf* p, struct netif* inp)
{
    const struct ip_hdr* iphdr_in = ip4_current_header();
    const u16_t hlen = IPH_HL_BYTES(iphdr_in);
    if (hlen < IP_HLEN || p->len < 4) {
        LWIP_STATS_DROP(icmp, lenerr);
        pbuf_free(p);
        return;
    }
    const u8_t type = *((const u8_t*)p->payload);
    if (type != ICMP_ECHO) {
        // Echo replies reach raw PCBs first; everything else is not for us.
        LWIP_STATS_DROP(icmp, proterr);
        pbuf_free(p);
        return;
    }
    if (ip4_addr_ismulticast(ip4_current_dest_addr()) ||
        ip4_addr_isbroadcast(ip4_current_dest_addr(), ip_current_netif())) {
        LWIP_STATS_DROP(icmp, proterr);
        pbuf_free(p);
        return;
    }
    if (p->tot_len < ICMP_HLEN) {
        LWIP_STATS_DROP(icmp, lenerr);
        pbuf_free(p);
        return;
    }
    // The reply is built in place; it needs the IP header and link room in front of the message.
    if (pbuf_add_header(p, (size_t)hlen + PBUF_LINK_HLEN)) {
        const u32_t alloc_len = (u32_t)p->tot_len + hlen;
        if (alloc_len > 0xFFFF) {
            LWIP_STATS_DROP(icmp, lenerr);
            pbuf_free(p);
            return;
        }
        struct pbuf* r = pbuf_alloc(PBUF_LINK, (u16_t)alloc_len, PBUF_RAM);
        if (r == NULL) {
            LWIP_STATS_DROP(icmp, memerr);
            pbuf_free(p);
            return;
        }
        if (r->len < hlen + ICMP_HLEN) {
            LWIP_STATS_DROP(icmp, memerr);
            pbuf_free(r);
            pbuf_free(p);
            return;
        }
        std::memcpy(r->payload, iphdr_in, hlen);
        if (pbuf_remove_header(r, hlen) || pbuf_copy(r, p) != ERR_OK) {
            LWIP_STATS_DROP(icmp, memerr);
            pbuf_free(r);
            pbuf_free(p);
            return;
        }
        pbuf_free(p);
        p = r;
    } else {
        pbuf_remove_header(p, (size_t)hlen + PBUF_LINK_HLEN);
    }

    auto* iecho = (struct icmp_echo_hdr*)p->payload;
    if (pbuf_add_header(p, hlen)) {
        LWIP_STATS_DROP(icmp, memerr);
        pbuf_free(p);
        return;
    }
    // The request's header sits in front of the message again (copied along when the request
    // was moved); `iphdr_in` must not be read from here on.
    auto* iphdr = (struct ip_hdr*)p->payload;
    // Swap addresses: the reply's source is the address the request was sent to.
    const ip4_addr_t* src = ip4_current_dest_addr();
    iphdr->src.addr = ip4_addr_get_u32(src);
    iphdr->dest.addr = ip4_addr_get_u32(ip4_current_src_addr());
    ICMPH_TYPE_SET(iecho, ICMP_ER);
    // Incremental update (RFC 1624) for the type change 8 -> 0.
    if (iecho->chksum > PP_HTONS(0xffffU - (ICMP_ECHO << 8))) {
        iecho->chksum = (u16_t)(iecho->chksum + PP_HTONS((u16_t)(ICMP_ECHO << 8)) + 1);
    } else {
        iecho->chksum = (u16_t)(iecho->chksum + PP_HTONS(ICMP_ECHO << 8));
    }
    IPH_TTL_SET(iphdr, ICMP_TTL);
    IPH_CHKSUM_SET(iphdr, 0);
    IPH_CHKSUM_SET(iphdr, inet_chksum(iphdr, hlen));
    ip4_output_if(p, src, LWIP_IP_HDRINCL, ICMP_TTL, 0, IP_PROTO_ICMP, inp);
    pbuf_free(p);
}

void icmp_dest_unreach(struct pbuf* p, enum icmp_dur_type t)
{
    sendIcmpError(p, ICMP_DUR, (u8_t)t);
}

void icmp_time_exceeded(struct pbuf* p, enum icmp_te_type t)
{
    sendIcmpError(p, ICMP_TE, (u8_t)t);
}
