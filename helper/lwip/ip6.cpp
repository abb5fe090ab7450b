// IPv6 input and output (RFC 8200) over the single interface. The gateway never feeds IPv6 in
// (ip_input refuses it); output serves PCBs whose remote address is IPv6.
#include "lwip/ip6.h"

#include "lwip/icmp6.h"
#include "lwip/ip.h"
#include "lwip/ip6_frag.h"
#include "lwip/ip6_options.h"
#include "lwip/nd6.h"
#include "lwip/priv/stack_entries.h"
#include "lwip/stats.h"

// Sends and receives IPv6 packets over the default interface. Output runs from ip6_output, which
// finds the interface, through ip6_output_if, which fills in a missing source, to
// ip6_output_if_src, which writes the fixed header and calls the interface's output_ip6. Input
// checks the fixed header, decides whether the destination is ours, walks the extension headers
// (handing fragments to ip6_reass) and passes the rest to UDP, TCP or ICMPv6. The upper layers
// read the packet's addresses and header from the shared ip_data, so ip6_input fills it before the
// hand-over and clears it before it returns.
struct netif* ip6_route(const ip6_addr_t* src, const ip6_addr_t* dest)
{
    LWIP_UNUSED_ARG(src);
    LWIP_UNUSED_ARG(dest);
    struct netif* netif = netif_default;
    if (netif == NULL || !netif_is_up(netif) || !netif_is_link_up(netif)) {
        return NULL;
    }
    return netif;
}

namespace {

// Scope of an address for source selection (RFC 6724 section 3.1, simplified to the cases the
// interface can hold).
int addressScope(const ip6_addr_t* addr)
{
    if (ip6_addr_ismulticast(addr)) {
        return (int)ip6_addr_multicast_scope(addr);
    }
    // These results share the scale of the multicast scope field (2 link-local, 5 site-local, 14
    // global), so a unicast candidate can be compared directly with a multicast destination.
    if (ip6_addr_islinklocal(addr) || ip6_addr_isloopback(addr)) {
        return 2;
    }
    if (ip6_addr_issitelocal(addr)) {
        return 5;
    }
    return 14;
}

} // namespace

// Makes one pass over the address slots, keeping the best candidate so far. For a global
// destination (14), a link-local address (2) in slot 0 is replaced by a global one in slot 1; for
// a link-local destination, a global address found first gives way to a link-local one. Returns
// NULL when no slot holds a valid address.
const ip_addr_t* ip6_select_source_address(struct netif* netif, const ip6_addr_t* dest)
{
    if (netif == NULL || dest == NULL) {
        return NULL;
    }
    const int dest_scope = addressScope(dest);
    const ip_addr_t* best_addr = NULL;
    int best_scope = -1;
    bool best_pref = false;
    for (int i = 0; i < LWIP_IPV6_NUM_ADDRESSES; i++) {
        const u8_t state = netif_ip6_addr_state(netif, i);
        // Tentative addresses are not valid yet, so they are never picked as a source.
        if (!ip6_addr_isvalid(state)) {
            continue;
        }
        const ip6_addr_t* cand = netif_ip6_addr(netif, i);
        if (ip6_addr_cmp(cand, dest)) {
            return netif_ip_addr6(netif, i); // an equal address first
        }
        const int scope = addressScope(cand);
        const bool pref = ip6_addr_ispreferred(state);
        // Prefer a scope that reaches the destination, the smallest such; then preferred state.
        bool better = best_addr == NULL;
        if (!better) {
            // The best so far does not reach the destination, so a wider scope wins; once it does
            // reach, only a narrower scope that still reaches can replace it.
            if (best_scope < dest_scope) {
                better = scope > best_scope;
            } else if (scope >= dest_scope && scope < best_scope) {
                better = true;
            } else if (scope == best_scope && pref && !best_pref) {
                better = true;
            }
        }
        if (better) {
            best_addr = netif_ip_addr6(netif, i);
            best_scope = scope;
            best_pref = pref;
        }
    }
    return best_addr;
}

err_t ip6_output_if(struct pbuf* p, const ip6_addr_t* src, const ip6_addr_t* dest, u8_t hl, u8_t tc, u8_t nexth,
                    struct netif* netif)
{
    const ip6_addr_t* src_used = src;
    // LWIP_IP_HDRINCL is a marker for a packet that already carries its header, not an address: it
    // must not reach the source selection, and no source is needed.
    if (dest != LWIP_IP_HDRINCL && (src == NULL || ip6_addr_isany(src))) {
        const ip_addr_t* sel = ip6_select_source_address(netif, dest);
        if (sel == NULL) {
            return ERR_RTE;
        }
        src_used = ip_2_ip6(sel);
    }
    return ip6_output_if_src(p, src_used, dest, hl, tc, nexth, netif);
}

// Uses the source exactly as given; NULL is written as the unspecified address. The buffer is not
// freed here, and on success the 40 header bytes stay in front of the payload.
err_t ip6_output_if_src(struct pbuf* p, const ip6_addr_t* src, const ip6_addr_t* dest, u8_t hl, u8_t tc, u8_t nexth,
                        struct netif* netif)
{
    ip6_addr_t dest_addr;
    if (dest != LWIP_IP_HDRINCL) {
        if (pbuf_add_header(p, IP6_HLEN)) {
            return ERR_BUF;
        }
        auto* ip6hdr = (struct ip6_hdr*)p->payload;
        IP6H_HOPLIM_SET(ip6hdr, hl);
        IP6H_NEXTH_SET(ip6hdr, nexth);
        std::memcpy(&ip6hdr->dest, dest, sizeof(ip6_addr_t));
        IP6H_VTCFL_SET(ip6hdr, 6, tc, 0);
        // tot_len already includes the header just added: 100 bytes of payload make it 140, and
        // the length field gets 100.
        IP6H_PLEN_SET(ip6hdr, (u16_t)(p->tot_len - IP6_HLEN));
        if (src == NULL) {
            std::memset(&ip6hdr->src, 0, sizeof(ip6_addr_t));
        } else {
            std::memcpy(&ip6hdr->src, src, sizeof(ip6_addr_t));
        }
    } else {
        if (p->len < IP6_HLEN) {
            return ERR_BUF;
        }
        // The interface needs a real destination in place of the marker; it is copied to a local
        // because the packed header guarantees no alignment.
        std::memcpy(&dest_addr, &((struct ip6_hdr*)p->payload)->dest, sizeof(ip6_addr_t));
        dest = &dest_addr;
    }
    if (netif->output_ip6 == NULL) {
        return ERR_IF;
    }
    return netif->output_ip6(netif, p, dest);
}

err_t ip6_output(struct pbuf* p, const ip6_addr_t* src, const ip6_addr_t* dest, u8_t hl, u8_t tc, u8_t nexth)
{
    const ip6_addr_t* route_dest = dest;
    ip6_addr_t hdr_dest;
    // The destination is read from the header for routing only. `dest` itself is passed on
    // unchanged, so the later steps still see the marker and add no second header.
    if (dest == LWIP_IP_HDRINCL) {
        if (p->len < IP6_HLEN) {
            return ERR_BUF;
        }
        std::memcpy(&hdr_dest, &((struct ip6_hdr*)p->payload)->dest, sizeof(ip6_addr_t));
        route_dest = &hdr_dest;
    }
    struct netif* netif = ip6_route(src, route_dest);
    if (netif == NULL) {
        return ERR_RTE;
    }
    return ip6_output_if(p, src, dest, hl, tc, nexth, netif);
}

namespace {

// Needed on each way out of ip6_input once the addresses are stored: the header pointer refers to
// a buffer that may be freed by then.
void clearCurrentPacket6()
{
    ip_data.current_netif = NULL;
    ip_data.current_input_netif = NULL;
    ip_data.current_ip4_header = NULL;
    ip_data.current_ip6_header = NULL;
    ip_data.current_ip_header_tot_len = 0;
    ip_addr_set_zero_ip6(&ip_data.current_iphdr_src);
    ip_addr_set_zero_ip6(&ip_data.current_iphdr_dest);
}

// Gives the interface flag that lets a protocol in for addresses that are not ours. 0 means there
// is no such flag, and the caller then drops the packet.
u16_t acceptAnyFlag6(u8_t nexth)
{
    switch (nexth) {
    case IP6_NEXTH_TCP:
        return NETIF_FLAG_ACCEPT_ANY_TCP;
    case IP6_NEXTH_UDP:
        return NETIF_FLAG_ACCEPT_ANY_UDP;
    default:
        return 0;
    }
}

// How an extension header problem ends: the packet is dropped, and the sender told or not.
struct ProblemReport {
    enum Action : u8_t { Accept, Drop, Report } action;
    // Read only when the action is Report.
    enum icmp6_pp_code code;
    u32_t offset; // of the offending byte from the start of the fixed header
};

constexpr ProblemReport kAccept{ProblemReport::Accept, ICMP6_PP_FIELD, 0};
// Used when a header is cut short; the offset of 0 then only shows up in the log line.
constexpr ProblemReport kSilentDrop{ProblemReport::Drop, ICMP6_PP_FIELD, 0};

// `p` starts `hlen_tot` bytes into the packet, at the header being looked at.
err_t dropExtension(struct pbuf* p, u16_t hlen_tot, const ProblemReport& problem)
{
    LWIP_STATS_DROP(ip6, opterr);
    LWIP_PLATFORM_DIAG(LWIP_DIAG_DEBUG, "ip6: dropped a packet: extension header problem at byte %u",
                       (unsigned)problem.offset);
    // The offset counts from the fixed header, so the payload is first moved back over the
    // hlen_tot bytes already stripped. If that fails, the packet is dropped without a report.
    if (problem.action == ProblemReport::Report && pbuf_header_force(p, (s16_t)hlen_tot) == 0) {
        icmp6_param_problem(p, problem.code, (const u8_t*)p->payload + problem.offset);
    }
    // The buffer is gone after this, so callers must not touch it again.
    pbuf_free(p);
    clearCurrentPacket6();
    return ERR_OK;
}

// RFC 8200 sections 4.1 to 4.4 for a hop-by-hop, destination options or routing header of
// `hlen` bytes at `ext` (all of them inside the packet), `hlen_tot` bytes into the packet. No
// error goes to a multicast destination, except as an option's type asks (RFC 4443 2.4 (e)).
ProblemReport checkExtension(u8_t nexth, const u8_t* ext, u16_t hlen, u16_t hlen_tot, u16_t nexth_offset,
                             bool to_multicast)
{
    const auto unicastOnly = to_multicast ? ProblemReport::Drop : ProblemReport::Report;
    if (nexth == IP6_NEXTH_HOPBYHOP && hlen_tot != IP6_HLEN) {
        return {unicastOnly, ICMP6_PP_HEADER, nexth_offset}; // only right behind the fixed header
    }
    if (nexth == IP6_NEXTH_ROUTING) {
        // No routing type is known here: one with segments left cannot be followed.
        constexpr u16_t kTypeOffset = 2;
        constexpr u16_t kSegmentsLeftOffset = 3;
        // With no segments left the header has no more work to do and is skipped whatever its
        // type. Otherwise the report points at the type byte: 42 when the header directly follows
        // the 40-byte fixed one.
        if (ext[kSegmentsLeftOffset] != 0) {
            return {unicastOnly, ICMP6_PP_FIELD, (u32_t)(hlen_tot + kTypeOffset)};
        }
        return kAccept;
    }
    const Ip6OptionsResult r = ip6ParseOptions(ext, hlen, nexth == IP6_NEXTH_HOPBYHOP);
    // The parser counts from the start of this header, the report from the fixed header: option
    // byte 4 in a header at 48 gives 52.
    const u32_t offset = (u32_t)(hlen_tot + r.offset);
    switch (r.verdict) {
    case Ip6OptionsVerdict::Accept:
        return kAccept;
    case Ip6OptionsVerdict::ParamProblem:
        // This verdict is reported even for a multicast destination, the exception named above.
        return {ProblemReport::Report, ICMP6_PP_OPTION, offset};
    case Ip6OptionsVerdict::ParamProblemIfUnicast:
        return {unicastOnly, ICMP6_PP_OPTION, offset};
    default:
        return {ProblemReport::Drop, ICMP6_PP_OPTION, offset};
    }
}

} // namespace

// Takes over `p` on every path and returns ERR_OK even for a dropped packet, so the caller must
// not free it.
err_t ip6_input(struct pbuf* p, struct netif* inp)
{
    // The header is read through a plain pointer, so all 40 bytes must lie in the first buffer of
    // the chain.
    if (p->len < IP6_HLEN) {
        LWIP_STATS_DROP(ip6, lenerr);
        pbuf_free(p);
        return ERR_OK;
    }
    auto* ip6hdr = (struct ip6_hdr*)p->payload;
    if (IP6H_V(ip6hdr) != 6) {
        LWIP_STATS_DROP(ip6, proterr);
        pbuf_free(p);
        return ERR_OK;
    }
    // Computed in 32 bits because a payload length near 65535 plus 40 would wrap in 16.
    const u32_t total = (u32_t)IP6H_PLEN(ip6hdr) + IP6_HLEN;
    if (total > p->tot_len) {
        LWIP_STATS_DROP(ip6, lenerr);
        pbuf_free(p);
        return ERR_OK;
    }
    // Cuts off what the link layer padded: a payload length of 10 gives 50, so a 60-byte frame
    // loses its last 10 bytes. The cast loses nothing, since total is at most tot_len.
    pbuf_realloc(p, (u16_t)total);

    ip_addr_t dest;
    ip_addr_t src;
    ip_addr_set_zero_ip6(&dest);
    ip_addr_set_zero_ip6(&src);
    std::memcpy(ip_2_ip6(&dest), &ip6hdr->dest, sizeof(ip6_addr_t));
    std::memcpy(ip_2_ip6(&src), &ip6hdr->src, sizeof(ip6_addr_t));
    ip_data.current_iphdr_dest = dest;
    ip_data.current_iphdr_src = src;
    if (ip6_addr_ismulticast(ip_2_ip6(&src))) {
        LWIP_STATS_DROP(ip6, proterr);
        pbuf_free(p);
        clearCurrentPacket6();
        return ERR_OK;
    }

    // Stays NULL unless the destination is ours. Multicast counts only for all-nodes and for the
    // solicited-node groups of our own addresses.
    struct netif* netif = NULL;
    if (inp != NULL && netif_is_up(inp)) {
        if (ip6_addr_ismulticast(ip_2_ip6(&dest))) {
            if (ip6_addr_isallnodes_linklocal(ip_2_ip6(&dest))) {
                netif = inp;
            } else if (ip6_addr_issolicitednode(ip_2_ip6(&dest))) {
                // A solicited-node group carries the low 24 bits of the address: one ending in
                // 0x12345678 gives a last word of 0xff345678.
                for (int i = 0; i < LWIP_IPV6_NUM_ADDRESSES; i++) {
                    // Tentative addresses listen too: duplicate-address probes come this way.
                    if (!ip6_addr_isinvalid(netif_ip6_addr_state(inp, i)) &&
                        ip_2_ip6(&dest)->addr[3] == (netif_ip6_addr(inp, i)->addr[3] | PP_HTONL(0xff000000UL))) {
                        netif = inp;
                    }
                }
            }
        } else if (netif_get_ip6_addr_match(inp, ip_2_ip6(&dest)) >= 0) {
            netif = inp;
        }
    }

    // Walk the extension headers up to the upper-layer protocol.
    u8_t nexth = IP6H_NEXTH(ip6hdr);
    u16_t hlen = IP6_HLEN;
    // Distance from the fixed header to the current payload of `p`. It must grow with each header
    // removed, because error offsets and the move back in dropExtension depend on it.
    u16_t hlen_tot = IP6_HLEN;
    if (pbuf_remove_header(p, IP6_HLEN)) {
        LWIP_STATS_DROP(ip6, lenerr);
        pbuf_free(p);
        clearCurrentPacket6();
        return ERR_OK;
    }
    u16_t nexth_offset = offsetof(struct ip6_hdr, _nexth); // of the byte that named `nexth`
    const bool to_multicast = ip6_addr_ismulticast(ip_2_ip6(&dest));
    // A packet that no address of ours, nor the accept-any rule, can take draws no error.
    const bool may_report =
        netif != NULL || (inp != NULL && (inp->flags & (NETIF_FLAG_ACCEPT_ANY_TCP | NETIF_FLAG_ACCEPT_ANY_UDP)) != 0);
    bool done = false;
    while (!done) {
        switch (nexth) {
        case IP6_NEXTH_HOPBYHOP:
        case IP6_NEXTH_DESTOPTS:
        case IP6_NEXTH_ROUTING: {
            // The next-header and length bytes must be there before the length can be computed.
            if (p->len < 2) {
                return dropExtension(p, hlen_tot, kSilentDrop);
            }
            const u8_t* ext = (const u8_t*)p->payload;
            // The length byte counts 8-byte units beyond the first: 0 means 8 bytes, 2 means 24,
            // and 255 means 2048.
            hlen = (u16_t)(8 * (1 + ext[1]));
            // checkExtension reads the header as a flat array, so it must lie wholly in the first
            // buffer.
            if (hlen > p->len) {
                return dropExtension(p, hlen_tot, kSilentDrop);
            }
            ProblemReport problem = checkExtension(nexth, ext, hlen, hlen_tot, nexth_offset, to_multicast);
            if (problem.action == ProblemReport::Report && !may_report) {
                problem.action = ProblemReport::Drop;
            }
            if (problem.action != ProblemReport::Accept) {
                return dropExtension(p, hlen_tot, problem);
            }
            // Taken before hlen_tot moves on: the byte naming the next header is the first one of
            // this header. After an 8-byte header at 40, nexth_offset is 40 and hlen_tot is 48.
            nexth_offset = hlen_tot;
            nexth = ext[0];
            hlen_tot = (u16_t)(hlen_tot + hlen);
            pbuf_remove_header(p, hlen);
            break;
        }
        case IP6_NEXTH_FRAGMENT: {
            if (p->len < IP6_FRAG_HLEN) {
                LWIP_STATS_DROP(ip6, lenerr);
                pbuf_free(p);
                clearCurrentPacket6();
                return ERR_OK;
            }
            const auto* frag = (const struct ip6_frag_hdr*)p->payload;
            if ((lwip_ntohs(frag->_fragment_offset) & (IP6_FRAG_OFFSET_MASK | IP6_FRAG_MORE_FLAG)) == 0) {
                // An atomic fragment (RFC 6946): nothing to reassemble.
                nexth = frag->_nexth;
                nexth_offset = hlen_tot;
                hlen_tot = (u16_t)(hlen_tot + IP6_FRAG_HLEN);
                pbuf_remove_header(p, IP6_FRAG_HLEN);
                break;
            }
            // The accept-any rule is applied only after this loop, so fragments are reassembled
            // for our own addresses alone.
            if (netif == NULL) {
                LWIP_STATS_DROP(ip6, rterr);
                pbuf_free(p);
                clearCurrentPacket6();
                return ERR_OK;
            }
            // Reassembly reads the fixed header and the unfragmentable part through ip_data.
            ip_data.current_ip6_header = ip6hdr;
            ip_data.current_ip_header_tot_len = hlen_tot;
            // Reassembly takes over `p`. NULL means the fragment was queued or dropped, and in
            // both cases there is nothing left to free here.
            p = ip6_reass(p);
            if (p == NULL) {
                clearCurrentPacket6();
                return ERR_OK;
            }
            // The result is a new packet with its own fixed header, so the walk starts again from
            // there; the old ip6hdr may point into freed memory.
            ip6hdr = (struct ip6_hdr*)p->payload;
            nexth = IP6H_NEXTH(ip6hdr);
            nexth_offset = offsetof(struct ip6_hdr, _nexth);
            hlen_tot = IP6_HLEN;
            pbuf_remove_header(p, IP6_HLEN);
            break;
        }
        default:
            done = true;
            break;
        }
    }
    // Only now is the upper protocol known, so this is where a foreign destination can still be
    // let in, for TCP or UDP if the interface has the matching flag.
    if (netif == NULL) {
        const u16_t flag = acceptAnyFlag6(nexth);
        if (inp == NULL || flag == 0 || (inp->flags & flag) == 0) {
            LWIP_STATS_DROP(ip6, rterr);
            pbuf_free(p);
            clearCurrentPacket6();
            return ERR_OK;
        }
        netif = inp;
    }
    ip_data.current_netif = netif;
    ip_data.current_input_netif = inp;
    ip_data.current_ip4_header = NULL;
    // After reassembly this replaces the pointer to the last fragment's header that was set for
    // ip6_reass.
    ip_data.current_ip6_header = ip6hdr;
    ip_data.current_ip_header_tot_len = hlen_tot;
    switch (nexth) {
    // The input functions called below take over `p`, so nothing after the switch may use it.
    case IP6_NEXTH_UDP:
    case IP6_NEXTH_UDPLITE:
        udp_input(p, inp);
        break;
    case IP6_NEXTH_TCP:
        tcp_input(p, inp);
        break;
    case IP6_NEXTH_ICMP6:
        icmp6_input(p, inp);
        break;
    // No next header means nothing follows that could be delivered.
    case IP6_NEXTH_NONE:
        pbuf_free(p);
        break;
    default:
        // may_report needs no check here: with a foreign destination, a protocol other than TCP or
        // UDP was already dropped above.
        dropExtension(p, hlen_tot,
                      {to_multicast ? ProblemReport::Drop : ProblemReport::Report, ICMP6_PP_HEADER, nexth_offset});
        break;
    }
    clearCurrentPacket6();
    return ERR_OK;
}
