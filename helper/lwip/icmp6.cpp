// ICMPv6 (RFC 4443): answers echo requests to unicast addresses, hands neighbour discovery and
// packet-too-big messages to neighbour discovery, and sends error messages.
#include "lwip/icmp6.h"

#include "lwip/inet_chksum.h"
#include "lwip/ip.h"
#include "lwip/nd6.h"
#include "lwip/stats.h"

namespace {

// Quoted from the offending packet: its fixed header and the first 8 bytes behind it.
constexpr u16_t kQuoteLen = IP6_HLEN + LWIP_ICMP6_DATASIZE;

// Builds the error in a pbuf of its own and frees it on the way out, so `p` stays the caller's.
// `reply_src` only helps to choose the route; the address the error leaves from is selected on the
// netif found.
void sendError(struct pbuf* p, u8_t type, u8_t code, u32_t data, const ip6_addr_t* reply_src,
               const ip6_addr_t* reply_dest)
{
    if (p == NULL || p->tot_len < IP6_HLEN) {
        return;
    }
    struct pbuf* q = pbuf_alloc(PBUF_IP, (u16_t)(ICMP6_HLEN + kQuoteLen), PBUF_RAM);
    if (q == NULL) {
        return;
    }
    auto* icmp6hdr = (struct icmp6_hdr*)q->payload;
    icmp6hdr->type = type;
    icmp6hdr->code = code;
    icmp6hdr->data = lwip_htonl(data);
    u8_t* quoted = (u8_t*)q->payload + ICMP6_HLEN;
    // Cleared first, so a packet shorter than the quote is followed by zeros instead of old
    // memory.
    std::memset(quoted, 0, kQuoteLen);
    pbuf_copy_partial(p, quoted, LWIP_MIN(p->tot_len, kQuoteLen), 0);

    struct netif* netif = ip6_route(reply_src, reply_dest);
    const ip_addr_t* src = netif != NULL ? ip6_select_source_address(netif, reply_dest) : NULL;
    // Without a route or a usable source address the error is silently given up.
    if (src != NULL) {
        icmp6hdr->chksum = 0;
        icmp6hdr->chksum = ip6_chksum_pseudo(q, IP6_NEXTH_ICMP6, q->tot_len, ip_2_ip6(src), reply_dest);
        ip6_output_if(q, ip_2_ip6(src), reply_dest, LWIP_ICMP6_HL, 0, IP6_NEXTH_ICMP6, netif);
    }
    pbuf_free(q);
}

void sendErrorToSource(struct pbuf* p, u8_t type, u8_t code, u32_t data)
{
    // Checks the first pbuf's length, not the total, because the header is read straight from its
    // payload.
    if (p == NULL || p->len < IP6_HLEN) {
        return;
    }
    const auto* ip6hdr = (const struct ip6_hdr*)p->payload;
    ip6_addr_t src;
    ip6_addr_t dest;
    // The roles swap: the offending packet's destination becomes the error's source.
    std::memcpy(&src, &ip6hdr->dest, sizeof(src));
    std::memcpy(&dest, &ip6hdr->src, sizeof(dest));
    sendError(p, type, code, data, &src, &dest);
}

} // namespace

void icmp6_input(struct pbuf* p, struct netif* inp)
{
    // The length test must come first, since the header is read directly below. Summing a message
    // together with its own checksum gives 0 when it is intact; a bad checksum is counted as a
    // length error too.
    if (p->len < sizeof(struct icmp6_hdr) ||
        ip6_chksum_pseudo(p, IP6_NEXTH_ICMP6, p->tot_len, ip6_current_src_addr(), ip6_current_dest_addr()) != 0) {
        LWIP_STATS_DROP(icmp6, lenerr);
        pbuf_free(p);
        return;
    }
    const auto* icmp6hdr = (const struct icmp6_hdr*)p->payload;
    switch (icmp6hdr->type) {
    case ICMP6_TYPE_NA:
    case ICMP6_TYPE_NS:
    case ICMP6_TYPE_RA:
    case ICMP6_TYPE_RD:
    case ICMP6_TYPE_PTB:
        // Hands `p` over to neighbour discovery; the other paths of this function free it here.
        nd6_input(p, inp);
        return;
    case ICMP6_TYPE_EREQ: {
        if (ip6_addr_ismulticast(ip6_current_dest_addr())) {
            LWIP_STATS_DROP(icmp6, proterr);
            pbuf_free(p);
            return;
        }
        // The reply is a full copy, so identifier, sequence number and data come back unchanged;
        // only type and checksum are rewritten. PBUF_IP leaves room for the IP header in front.
        struct pbuf* r = pbuf_alloc(PBUF_IP, p->tot_len, PBUF_RAM);
        if (r == NULL || pbuf_copy(r, p) != ERR_OK) {
            LWIP_STATS_DROP(icmp6, memerr);
            if (r != NULL) {
                pbuf_free(r);
            }
            pbuf_free(p);
            return;
        }
        auto* reply = (struct icmp6_echo_hdr*)r->payload;
        reply->type = ICMP6_TYPE_EREP;
        reply->chksum = 0;
        // The reply leaves from the address that was pinged. The checksum covers both addresses,
        // so it must be computed with the same pair that is given to ip6_output_if.
        const ip6_addr_t* reply_src = ip6_current_dest_addr();
        reply->chksum = ip6_chksum_pseudo(r, IP6_NEXTH_ICMP6, r->tot_len, reply_src, ip6_current_src_addr());
        ip6_output_if(r, reply_src, ip6_current_src_addr(), LWIP_ICMP6_HL, 0, IP6_NEXTH_ICMP6, inp);
        // Sending does not take over the reply, so both pbufs are released here.
        pbuf_free(r);
        pbuf_free(p);
        return;
    }
    default:
        // Router solicitations and everything else are not for us.
        LWIP_STATS_DROP(icmp6, proterr);
        pbuf_free(p);
        return;
    }
}

void icmp6_dest_unreach(struct pbuf* p, enum icmp6_dur_code c)
{
    sendErrorToSource(p, ICMP6_TYPE_DUR, (u8_t)c, 0);
}

void icmp6_time_exceeded(struct pbuf* p, enum icmp6_te_code c)
{
    sendErrorToSource(p, ICMP6_TYPE_TE, (u8_t)c, 0);
}

// Takes the addresses from the caller and does not read them from the header in `p`.
void icmp6_time_exceeded_with_addrs(struct pbuf* p, enum icmp6_te_code c, const ip6_addr_t* src_addr,
                                    const ip6_addr_t* dest_addr)
{
    // The error goes back to the fragment's sender, from the address it was sent to.
    sendError(p, ICMP6_TYPE_TE, (u8_t)c, 0, dest_addr, src_addr);
}

// `pointer` must point into the first pbuf of `p`, whose payload starts at the IPv6 header. The
// error carries its distance from there: the next-header field gives 6, and a null pointer gives
// 0.
void icmp6_param_problem(struct pbuf* p, enum icmp6_pp_code c, const void* pointer)
{
    u32_t offset = 0;
    if (p != NULL && pointer != NULL) {
        offset = (u32_t)((const u8_t*)pointer - (const u8_t*)p->payload);
    }
    sendErrorToSource(p, ICMP6_TYPE_PP, (u8_t)c, offset);
}
