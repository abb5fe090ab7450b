// Next-hop determination and address resolution for link-layer IPv6 output (RFC 4861 sections
// 5.2 and 7.2.2): a destination finds its next hop (itself when on-link, else a default router),
// the next hop's neighbour entry gives the link-layer address, and packets wait in a short queue
// while that address is being resolved. Interfaces without a link layer (the tun device) resolve
// nothing.
#include "lwip/memp.h"
#include "lwip/nd6.h"
#include "lwip/priv/nd6_priv.h"
#include "lwip/prot/ip6.h"
#include "lwip/stats.h"

namespace {

// On-link: link-local, inside a prefix advertised for the interface, or inside the /64 of one of
// the interface's own addresses (all of them are manually configured here).
bool isOnLink(const ip6_addr_t* addr, struct netif* netif)
{
    if (ip6_addr_islinklocal(addr)) {
        return true;
    }
    for (int i = 0; i < LWIP_ND6_NUM_PREFIXES; i++) {
        if (prefix_list[i].netif == netif && ip6_addr_netcmp(&prefix_list[i].prefix, addr)) {
            return true;
        }
    }
    for (int i = 0; i < LWIP_IPV6_NUM_ADDRESSES; i++) {
        if (ip6_addr_isvalid(netif_ip6_addr_state(netif, i)) && ip6_addr_netcmp(netif_ip6_addr(netif, i), addr)) {
            return true;
        }
    }
    return false;
}

// A default router of the interface, preferring one whose reachability is known (RFC 4861 6.3.6).
const struct nd6_neighbor_cache_entry* selectRouter(struct netif* netif)
{
    const struct nd6_neighbor_cache_entry* fallback = NULL;
    for (int i = 0; i < LWIP_ND6_NUM_ROUTERS; i++) {
        const struct nd6_neighbor_cache_entry* n = default_router_list[i].neighbor_entry;
        if (n == NULL || n->netif != netif) {
            continue;
        }
        if (n->state == ND6_REACHABLE || n->state == ND6_STALE || n->state == ND6_DELAY) {
            return n;
        }
        if (fallback == NULL) {
            fallback = n;
        }
    }
    return fallback;
}

err_t queuePacket(int i, struct pbuf* q)
{
    struct nd6_neighbor_cache_entry& n = neighbor_cache[i];
    size_t count = 0;
    for (const struct nd6_q_entry* e = n.q; e != NULL; e = e->next) {
        count++;
    }
    if (count >= ND6_MAX_QUEUE_PER_NEIGHBOR) {
        struct nd6_q_entry* oldest = n.q;
        n.q = oldest->next;
        pbuf_free(oldest->p);
        memp_free(MEMP_ND6_QUEUE, oldest);
        LWIP_STATS_DROP(nd6, memerr);
        LWIP_PLATFORM_DIAG(LWIP_DIAG_DEBUG, "nd6: queue of an unresolved neighbour full, oldest packet dropped");
    }
    // The caller keeps its pbuf: the queue holds a copy.
    struct pbuf* p = pbuf_clone(PBUF_LINK, PBUF_RAM, q);
    if (p == NULL) {
        return ERR_MEM;
    }
    auto* entry = (struct nd6_q_entry*)memp_malloc(MEMP_ND6_QUEUE);
    if (entry == NULL) {
        pbuf_free(p);
        return ERR_MEM;
    }
    entry->next = NULL;
    entry->p = p;
    struct nd6_q_entry** tail = &n.q;
    while (*tail != NULL) {
        tail = &(*tail)->next;
    }
    *tail = entry;
    return ERR_OK;
}

// The next hop of `ip6addr`, from the destination cache or chosen afresh; null when there is none.
const ip6_addr_t* nextHop(struct netif* netif, const ip6_addr_t* ip6addr)
{
    int d = nd6_find_destination(ip6addr);
    if (d < 0) {
        d = nd6_new_destination(ip6addr);
    }
    struct nd6_destination_cache_entry& dest = destination_cache[d];
    dest.age = 0;
    if (ip6_addr_isany(&dest.next_hop_addr)) {
        if (isOnLink(ip6addr, netif)) {
            ip6_addr_copy(dest.next_hop_addr, *ip6addr);
        } else if (const struct nd6_neighbor_cache_entry* r = selectRouter(netif)) {
            ip6_addr_copy(dest.next_hop_addr, r->next_hop_address);
        } else {
            return NULL;
        }
    }
    return &dest.next_hop_addr;
}

} // namespace

err_t nd6_get_next_hop_addr_or_queue(struct netif* netif, struct pbuf* q, const ip6_addr_t* ip6addr,
                                     const u8_t** hwaddrp)
{
    if (netif->hwaddr_len == 0) {
        *hwaddrp = netif->hwaddr; // a point-to-point link: nothing to resolve
        return ERR_OK;
    }
    *hwaddrp = NULL;
    if (ip6_addr_ismulticast(ip6addr)) {
        return ERR_ARG; // multicast maps to link-layer groups without resolution
    }
    const ip6_addr_t* hop = nextHop(netif, ip6addr);
    if (hop == NULL) {
        return ERR_RTE;
    }
    int i = nd6_find_neighbor(hop);
    if (i < 0) {
        i = nd6_new_neighbor(hop, netif);
        if (i < 0) {
            return ERR_MEM;
        }
        neighbor_cache[i].counter.probes_sent = 1;
        nd6_send_ns(netif, &neighbor_cache[i].next_hop_address, ND6_SEND_FLAG_MULTICAST_DEST);
    }
    struct nd6_neighbor_cache_entry& n = neighbor_cache[i];
    if (n.state == ND6_INCOMPLETE) {
        return queuePacket(i, q);
    }
    if (n.state == ND6_STALE) {
        // Use the address, but confirm it unless traffic confirms it first (RFC 4861 section 7.3.3).
        n.state = ND6_DELAY;
        n.counter.delay_time = ND6_DELAY_FIRST_PROBE_TICKS;
    }
    *hwaddrp = n.lladdr;
    return ERR_OK;
}

void nd6_send_q(int i)
{
    struct nd6_neighbor_cache_entry& n = neighbor_cache[i];
    while (n.q != NULL && n.state != ND6_INCOMPLETE && n.state != ND6_NO_ENTRY) {
        struct nd6_q_entry* entry = n.q;
        n.q = entry->next;
        struct pbuf* p = entry->p;
        memp_free(MEMP_ND6_QUEUE, entry);
        ip6_addr_t dest;
        struct netif* netif = n.netif;
        if (netif != NULL && netif->output_ip6 != NULL &&
            pbuf_copy_partial(p, &dest, sizeof(dest), offsetof(struct ip6_hdr, dest)) == sizeof(dest)) {
            netif->output_ip6(netif, p, &dest);
        }
        pbuf_free(p);
    }
}
