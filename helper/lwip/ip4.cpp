// IPv4 input and output (RFC 791, RFC 1122). Input takes packets for the interface's address and,
// through the accept-any flags, TCP, UDP and ICMP for every destination; nothing is forwarded.
#include "lwip/ip4.h"

#include "lwip/icmp.h"
#include "lwip/inet_chksum.h"
#include "lwip/ip.h"
#include "lwip/ip4_frag.h"
#include "lwip/priv/stack_entries.h"
#include "lwip/stats.h"

namespace {

// Identification for the next header built here, in host order. It wraps from 65535 to 0;
// fragments of one packet share a value because ip4_frag copies the header.
u16_t g_ip_id = 0;

bool isFragment(const struct ip_hdr* iphdr)
{
    // A non-zero offset marks a later fragment, and MF with offset 0 marks the first. DF is
    // outside the mask, so a whole packet with DF set does not count as a fragment.
    return (IPH_OFFSET(iphdr) & PP_HTONS(IP_OFFMASK | IP_MF)) != 0;
}

// Which accept-any flag admits a packet of this protocol for a foreign destination.
u16_t acceptAnyFlagFor(u8_t proto)
{
    switch (proto) {
    case IP_PROTO_TCP:
        return NETIF_FLAG_ACCEPT_ANY_TCP;
    case IP_PROTO_UDP:
        return NETIF_FLAG_ACCEPT_ANY_UDP;
    case IP_PROTO_ICMP:
        return NETIF_FLAG_ACCEPT_ANY_ICMP;
    default:
        return 0; // UDP-Lite and everything else only for our own address
    }
}

// Runs after dispatch and on each drop made once the addresses are recorded, so ip_data keeps no
// pointer into a buffer that may already be freed.
void clearCurrentPacket()
{
    ip_data.current_netif = NULL;
    ip_data.current_input_netif = NULL;
    ip_data.current_ip4_header = NULL;
    ip_data.current_ip6_header = NULL;
    ip_data.current_ip_header_tot_len = 0;
    ip_addr_set_zero_ip4(&ip_data.current_iphdr_src);
    ip_addr_set_zero_ip4(&ip_data.current_iphdr_dest);
}

} // namespace

void ip4_set_next_id(u16_t id)
{
    g_ip_id = id;
}

struct netif* ip4_route(const ip4_addr_t* dest)
{
    LWIP_UNUSED_ARG(dest);
    struct netif* netif = netif_default;
    // The destination plays no part: the default interface serves all traffic, and without a
    // usable one ip4_output returns ERR_RTE.
    if (netif == NULL || !netif_is_up(netif) || !netif_is_link_up(netif)) {
        return NULL;
    }
    return netif;
}

// Consumes the packet on every path and returns ERR_OK even for drops. The order is length and
// version checks, trimming, address acceptance, reassembly, then dispatch to raw and the
// transports.
err_t ip4_input(struct pbuf* p, struct netif* inp)
{
    if (p->len < IP_HLEN) {
        LWIP_STATS_DROP(ip4, lenerr);
        pbuf_free(p);
        return ERR_OK;
    }
    auto* iphdr = (struct ip_hdr*)p->payload;
    if (IPH_V(iphdr) != 4) {
        LWIP_STATS_DROP(ip4, proterr);
        pbuf_free(p);
        return ERR_OK;
    }
    const u16_t iphdr_hlen = IPH_HL_BYTES(iphdr);
    const u16_t iphdr_len = lwip_ntohs(IPH_LEN(iphdr));
    // Link padding is cut off first. A 40-byte packet in a 46-byte Ethernet payload loses 6 bytes,
    // so the transports see the true length in tot_len.
    if (iphdr_len < p->tot_len) {
        pbuf_realloc(p, iphdr_len);
    }
    // The header must lie whole in the first buffer, since it is read through one pointer. A total
    // length of 10 is caught here too: trimming left p->len at 10, below the 20-byte header.
    if (iphdr_hlen > p->len || iphdr_len > p->tot_len || iphdr_hlen < IP_HLEN) {
        LWIP_STATS_DROP(ip4, lenerr);
        pbuf_free(p);
        return ERR_OK;
    }
    // The header checksum is not verified.
    ip_addr_set_ip4_u32(&ip_data.current_iphdr_dest, iphdr->dest.addr);
    ip_addr_set_ip4_u32(&ip_data.current_iphdr_src, iphdr->src.addr);

    struct netif* netif = NULL;
    const ip4_addr_t* dest = ip4_current_dest_addr();
    // An interface that is down or has no address yet matches nothing here, so only the accept-any
    // flags can still admit the packet.
    if (inp != NULL && netif_is_up(inp) && !ip4_addr_isany_val(*netif_ip4_addr(inp))) {
        if (ip4_addr_ismulticast(dest)) {
            netif = inp;
        } else if (ip4_addr_cmp(dest, netif_ip4_addr(inp)) || ip4_addr_isbroadcast(dest, inp)) {
            netif = inp;
        }
    }
    const ip4_addr_t* src = ip4_current_src_addr();
    if (ip4_addr_isbroadcast(src, inp) || ip4_addr_ismulticast(src)) {
        LWIP_STATS_DROP(ip4, proterr);
        pbuf_free(p);
        clearCurrentPacket();
        return ERR_OK;
    }
    if (netif == NULL) {
        const u16_t flag = acceptAnyFlagFor(IPH_PROTO(iphdr));
        if (inp == NULL || flag == 0 || (inp->flags & flag) == 0) {
            LWIP_STATS_DROP(ip4, rterr);
            pbuf_free(p);
            clearCurrentPacket();
            return ERR_OK;
        }
        netif = inp;
    }
    if (isFragment(iphdr)) {
        // Reassembly takes over the fragment and gives back NULL until the datagram is complete.
        p = ip4_reass(p);
        if (p == NULL) {
            clearCurrentPacket();
            return ERR_OK;
        }
        // The reassembled chain may start in another buffer, so the header pointer has to be taken
        // again before it is recorded.
        iphdr = (struct ip_hdr*)p->payload;
    }

    ip_data.current_netif = netif;
    ip_data.current_input_netif = inp;
    ip_data.current_ip4_header = iphdr;
    ip_data.current_ip6_header = NULL;
    ip_data.current_ip_header_tot_len = IPH_HL_BYTES(iphdr);

    // Raw PCBs see the packet with its IP header still in front. If one eats it, the buffer is no
    // longer ours and must not be touched or freed here.
    if (raw_input(p, inp) != RAW_INPUT_EATEN) {
        // Moves the payload to the transport header; the IP header stays readable through ip_data.
        pbuf_remove_header(p, IPH_HL_BYTES(iphdr));
        switch (IPH_PROTO(iphdr)) {
        case IP_PROTO_UDP:
        case IP_PROTO_UDPLITE:
            udp_input(p, inp);
            break;
        case IP_PROTO_TCP:
            tcp_input(p, inp);
            break;
        case IP_PROTO_ICMP:
            icmp_input(p, inp);
            break;
        default:
            if (!ip4_addr_isbroadcast(ip4_current_dest_addr(), netif) &&
                !ip4_addr_ismulticast(ip4_current_dest_addr())) {
                // The ICMP error quotes the offending IP header, so the payload is moved back over
                // it. Broadcast and multicast packets get no error, as every receiver would
                // answer.
                pbuf_header_force(p, (s16_t)IPH_HL_BYTES(iphdr));
                icmp_dest_unreach(p, ICMP_DUR_PROTO);
            }
            LWIP_STATS_DROP(ip4, proterr);
            pbuf_free(p);
            break;
        }
    }
    clearCurrentPacket();
    return ERR_OK;
}

err_t ip4_output_if(struct pbuf* p, const ip4_addr_t* src, const ip4_addr_t* dest, u8_t ttl, u8_t tos, u8_t proto,
                    struct netif* netif)
{
    const ip4_addr_t* src_used = src;
    if (dest != LWIP_IP_HDRINCL && (src == NULL || ip4_addr_isany(src))) {
        src_used = netif_ip4_addr(netif);
    }
    return ip4_output_if_src(p, src_used, dest, ttl, tos, proto, netif);
}

err_t ip4_output_if_src(struct pbuf* p, const ip4_addr_t* src, const ip4_addr_t* dest, u8_t ttl, u8_t tos, u8_t proto,
                        struct netif* netif)
{
    ip4_addr_t dest_addr;
    if (dest != LWIP_IP_HDRINCL) {
        // Fails when the buffer has no headroom for 20 bytes. On success the header stays in front
        // of the payload after the call returns.
        if (pbuf_add_header(p, IP_HLEN)) {
            return ERR_BUF;
        }
        auto* iphdr = (struct ip_hdr*)p->payload;
        // The checksum is summed while the fields are written (host order words, folded at the end).
        u32_t chk_sum = 0;
        IPH_TTL_SET(iphdr, ttl);
        IPH_PROTO_SET(iphdr, proto);
        // Each term is the 16-bit word as it lies in memory: TTL 64 with protocol 17 is 0x4011,
        // added as 0x1140 on a little-endian machine.
        chk_sum += PP_NTOHS(proto | (ttl << 8));
        iphdr->dest.addr = dest->addr;
        chk_sum += ip4_addr_get_u32(dest) & 0xFFFF;
        chk_sum += ip4_addr_get_u32(dest) >> 16;
        IPH_VHL_SET(iphdr, 4, IP_HLEN / 4);
        IPH_TOS_SET(iphdr, tos);
        chk_sum += PP_NTOHS(tos | (iphdr->_v_hl << 8));
        IPH_LEN_SET(iphdr, lwip_htons(p->tot_len));
        chk_sum += iphdr->_len;
        // Offset and flags are zero, so they add nothing to the sum, and DF stays clear.
        IPH_OFFSET_SET(iphdr, 0);
        IPH_ID_SET(iphdr, lwip_htons(g_ip_id));
        chk_sum += iphdr->_id;
        ++g_ip_id;
        iphdr->src.addr = src != NULL ? src->addr : IPADDR_ANY;
        chk_sum += iphdr->src.addr & 0xFFFF;
        chk_sum += iphdr->src.addr >> 16;
        // Eight 16-bit terms can carry past bit 15. The first fold may leave one more carry, as
        // 0x1FFFF becomes 0x10000; the second adds it back, and the cast below drops the upper
        // half.
        chk_sum = (chk_sum >> 16) + (chk_sum & 0xFFFF);
        chk_sum = (chk_sum >> 16) + chk_sum;
        chk_sum = ~chk_sum;
        iphdr->_chksum = (u16_t)chk_sum;
    } else {
        if (p->len < IP_HLEN) {
            return ERR_BUF;
        }
        auto* iphdr = (struct ip_hdr*)p->payload;
        // The link layer still needs the next destination, so it is copied from the caller's
        // header into a local that lives until the output call returns.
        dest_addr.addr = iphdr->dest.addr;
        dest = &dest_addr;
    }
    // An MTU of 0 means no limit. With 1500, a packet of 1500 bytes goes out whole and one of 1501
    // is fragmented.
    if (netif->mtu != 0 && p->tot_len > netif->mtu) {
        return ip4_frag(p, netif, dest);
    }
    if (netif->output == NULL) {
        return ERR_IF;
    }
    return netif->output(netif, p, dest);
}

err_t ip4_output(struct pbuf* p, const ip4_addr_t* src, const ip4_addr_t* dest, u8_t ttl, u8_t tos, u8_t proto)
{
    struct netif* netif = ip4_route(dest);
    if (netif == NULL) {
        return ERR_RTE;
    }
    return ip4_output_if(p, src, dest, ttl, tos, proto, netif);
}
