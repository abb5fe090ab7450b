// Incoming neighbour discovery (RFC 4861): the checks every message must pass, neighbour
// solicitations and advertisements. Router advertisements, redirects and packet-too-big messages
// continue in nd6_router_input.cpp. Everything here comes from the network: every field is read
// from a copy whose length was checked first, and a malformed message is dropped with a log line.
#include <vector>

#include "lwip/icmp6.h"
#include "lwip/ip.h"
#include "lwip/nd6.h"
#include "lwip/nd6_options.h"
#include "lwip/priv/nd6_priv.h"
#include "lwip/stats.h"

namespace {

constexpr size_t kNsNaLen = 24; // type, code, checksum, flags/reserved, target
constexpr u8_t kNdHopLimit = 255;

bool sameLladdr(const struct nd6_neighbor_cache_entry& n, const u8_t* lladdr, size_t len)
{
    return std::memcmp(n.lladdr, lladdr, LWIP_MIN(len, sizeof(n.lladdr))) == 0;
}

void storeLladdr(struct nd6_neighbor_cache_entry& n, const u8_t* lladdr, size_t len)
{
    std::memset(n.lladdr, 0, sizeof(n.lladdr));
    std::memcpy(n.lladdr, lladdr, LWIP_MIN(len, sizeof(n.lladdr)));
}

void markDuplicated(struct netif* inp, s8_t idx)
{
    LWIP_PLATFORM_DIAG(LWIP_DIAG_WARN, "nd6: address in slot %d is used by another node", (int)idx);
    netif_ip6_addr_set_state(inp, idx, IP6_ADDR_DUPLICATED);
}

void inputNs(const std::vector<u8_t>& msg, struct netif* inp)
{
    if (msg.size() < kNsNaLen) {
        return nd6_drop("NS", "too short");
    }
    const ip6_addr_t target = nd6_read_addr(&msg[8]);
    Nd6Options opts;
    if (ip6_addr_ismulticast(&target) || !nd6ParseOptions(&msg[kNsNaLen], msg.size() - kNsNaLen, 1, opts)) {
        return nd6_drop("NS", "multicast target or bad options");
    }
    const ip6_addr_t src = *ip6_current_src_addr();
    const bool any_src = ip6_addr_isany(&src);
    if (any_src && (opts.lladdr != nullptr || !ip6_addr_issolicitednode(ip6_current_dest_addr()))) {
        return nd6_drop("NS", "probe to a wrong destination or with a link-layer address");
    }
    const s8_t idx = netif_get_ip6_addr_match(inp, &target);
    if (idx < 0) {
        return; // not for one of our addresses
    }
    if (ip6_addr_istentative(netif_ip6_addr_state(inp, idx))) {
        // Another node probes for the address we are probing (RFC 4862 section 5.4.3); a
        // solicitation from a unicast source is address resolution and goes unanswered.
        if (any_src) {
            markDuplicated(inp, idx);
        }
        return;
    }
    if (ip6_addr_isduplicated(netif_ip6_addr_state(inp, idx))) {
        return;
    }
    if (any_src) {
        ip6_addr_t all_nodes;
        ip6_addr_set_allnodes_linklocal(&all_nodes);
        nd6_send_na(inp, &target, &all_nodes, ND6_FLAG_OVERRIDE);
        return;
    }
    if (opts.lladdr != nullptr) {
        nd6_learn_neighbor(&src, inp, opts.lladdr, opts.lladdrLen);
    }
    nd6_send_na(inp, &target, &src, ND6_FLAG_SOLICITED | ND6_FLAG_OVERRIDE);
}

// RFC 4861 section 7.2.5.
void updateFromNa(struct nd6_neighbor_cache_entry& n, int i, u8_t flags, const Nd6Options& opts)
{
    const bool solicited = (flags & ND6_FLAG_SOLICITED) != 0;
    if (n.state == ND6_INCOMPLETE) {
        if (opts.lladdr == nullptr && n.netif != NULL && n.netif->hwaddr_len != 0) {
            return nd6_drop("NA", "no link-layer address for an unresolved neighbour");
        }
        if (opts.lladdr != nullptr) {
            storeLladdr(n, opts.lladdr, opts.lladdrLen);
        }
        n.state = solicited ? ND6_REACHABLE : ND6_STALE;
    } else {
        const bool changed = opts.lladdr != nullptr && !sameLladdr(n, opts.lladdr, opts.lladdrLen);
        if (changed && !(flags & ND6_FLAG_OVERRIDE)) {
            if (n.state == ND6_REACHABLE) {
                n.state = ND6_STALE;
                n.counter.stale_time = 0;
            }
            return;
        }
        if (changed) {
            storeLladdr(n, opts.lladdr, opts.lladdrLen);
        }
        if (solicited) {
            n.state = ND6_REACHABLE;
        } else if (changed) {
            n.state = ND6_STALE;
        }
    }
    if (n.state == ND6_REACHABLE) {
        n.counter.reachable_time = LWIP_ND6_REACHABLE_TIME;
    } else if (n.state == ND6_STALE) {
        n.counter.stale_time = 0;
    }
    if (!(flags & ND6_FLAG_ROUTER) && n.isrouter) {
        nd6_forget_router(&n);
    }
    nd6_send_q(i);
}

void inputNa(const std::vector<u8_t>& msg, struct netif* inp)
{
    if (msg.size() < kNsNaLen) {
        return nd6_drop("NA", "too short");
    }
    const u8_t flags = msg[4];
    const ip6_addr_t target = nd6_read_addr(&msg[8]);
    Nd6Options opts;
    if (ip6_addr_ismulticast(&target) || !nd6ParseOptions(&msg[kNsNaLen], msg.size() - kNsNaLen, 2, opts)) {
        return nd6_drop("NA", "multicast target or bad options");
    }
    if ((flags & ND6_FLAG_SOLICITED) && ip6_addr_ismulticast(ip6_current_dest_addr())) {
        return nd6_drop("NA", "solicited advertisement to a multicast group");
    }
    const s8_t idx = netif_get_ip6_addr_match(inp, &target);
    if (idx >= 0) {
        // Someone else holds one of our addresses (RFC 4862 section 5.4.4).
        if (ip6_addr_istentative(netif_ip6_addr_state(inp, idx))) {
            markDuplicated(inp, idx);
        } else {
            LWIP_PLATFORM_DIAG(LWIP_DIAG_WARN, "nd6: another node advertises our address in slot %d", (int)idx);
        }
        return;
    }
    const int i = nd6_find_neighbor(&target);
    if (i < 0) {
        return; // advertisements for neighbours we do not know are ignored
    }
    updateFromNa(neighbor_cache[i], i, flags, opts);
}

} // namespace

ip6_addr_t nd6_read_addr(const u8_t* b)
{
    ip6_addr_t a;
    std::memcpy(&a, b, sizeof(a));
    return a;
}

void nd6_drop(const char* what, const char* why)
{
    LWIP_STATS_DROP(nd6, proterr);
    LWIP_PLATFORM_DIAG(LWIP_DIAG_DEBUG, "nd6: dropped %s: %s", what, why);
}

void nd6_drop_full(const char* what, const char* why)
{
    LWIP_STATS_DROP(nd6, memerr);
    LWIP_PLATFORM_DIAG(LWIP_DIAG_DEBUG, "nd6: dropped %s: %s", what, why);
}

void nd6_learn_neighbor(const ip6_addr_t* addr, struct netif* inp, const u8_t* lladdr, size_t lladdr_len)
{
    // A new or changed link-layer address makes the entry STALE (RFC 4861 section 7.2.3).
    int i = nd6_find_neighbor(addr);
    if (i < 0) {
        i = nd6_new_neighbor(addr, inp);
        if (i < 0) {
            return nd6_drop_full("link-layer address", "neighbour cache full");
        }
    } else if (neighbor_cache[i].state != ND6_INCOMPLETE && sameLladdr(neighbor_cache[i], lladdr, lladdr_len)) {
        return;
    }
    struct nd6_neighbor_cache_entry& n = neighbor_cache[i];
    storeLladdr(n, lladdr, lladdr_len);
    n.state = ND6_STALE;
    n.counter.stale_time = 0;
    nd6_send_q(i);
}

void nd6_forget_router(struct nd6_neighbor_cache_entry* n)
{
    for (int r = 0; r < LWIP_ND6_NUM_ROUTERS; r++) {
        if (default_router_list[r].neighbor_entry == n) {
            default_router_list[r].neighbor_entry = NULL;
            default_router_list[r].invalidation_timer = 0;
            default_router_list[r].flags = 0;
        }
    }
    n->isrouter = 0;
    nd6_forget_next_hop(&n->next_hop_address);
}

void nd6_input(struct pbuf* p, struct netif* inp)
{
    // The fixed header lives in the pbuf: read what is needed of it before the pbuf goes.
    const struct ip6_hdr* iphdr = ip6_current_header();
    const u8_t hop_limit = iphdr != NULL ? IP6H_HOPLIM(iphdr) : 0;
    std::vector<u8_t> msg(p->tot_len);
    pbuf_copy_partial(p, msg.data(), p->tot_len, 0);
    pbuf_free(p);
    if (msg.size() < 4 || inp == NULL) {
        return nd6_drop("message", "too short");
    }
    const u8_t type = msg[0];
    if (type == ICMP6_TYPE_PTB) {
        return nd6_input_ptb(msg.data(), msg.size());
    }
    // Neighbour discovery must come from the link itself (RFC 4861 sections 6.1 and 7.1).
    if (hop_limit != kNdHopLimit || msg[1] != 0) {
        return nd6_drop("message", "hop limit not 255 or code not 0");
    }
    switch (type) {
    case ICMP6_TYPE_NS:
        return inputNs(msg, inp);
    case ICMP6_TYPE_NA:
        return inputNa(msg, inp);
    case ICMP6_TYPE_RA:
        return nd6_input_ra(msg.data(), msg.size(), inp);
    case ICMP6_TYPE_RD:
        return nd6_input_redirect(msg.data(), msg.size(), inp);
    default:
        return; // router solicitations are for routers
    }
}
