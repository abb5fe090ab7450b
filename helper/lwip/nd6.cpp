// IPv6 neighbour discovery state (RFC 4861): neighbour and destination caches, prefix and default
// router lists, and their once-a-second timer. The gateway's interface never gets an IPv6 address
// and nothing feeds IPv6 in, so the tables stay empty here; the timer and the lookups that the
// transports call keep working on them regardless.
#include "lwip/nd6.h"

#include "lwip/memp.h"
#include "lwip/priv/nd6_priv.h"

struct nd6_neighbor_cache_entry neighbor_cache[LWIP_ND6_NUM_NEIGHBORS];
struct nd6_destination_cache_entry destination_cache[LWIP_ND6_NUM_DESTINATIONS];
struct nd6_prefix_list_entry prefix_list[LWIP_ND6_NUM_PREFIXES];
struct nd6_router_list_entry default_router_list[LWIP_ND6_NUM_ROUTERS];

namespace {

constexpr u32_t kTmrSeconds = 1; // nd6_tmr is designed for one call per second

void freeQueue(struct nd6_q_entry* q)
{
    while (q != NULL) {
        struct nd6_q_entry* next = q->next;
        pbuf_free(q->p);
        memp_free(MEMP_ND6_QUEUE, q);
        q = next;
    }
}

void freeNeighbor(int i)
{
    freeQueue(neighbor_cache[i].q);
    neighbor_cache[i].q = NULL;
    neighbor_cache[i].state = ND6_NO_ENTRY;
    neighbor_cache[i].isrouter = 0;
    neighbor_cache[i].netif = NULL;
    neighbor_cache[i].counter.reachable_time = 0;
    ip6_addr_set_zero(&neighbor_cache[i].next_hop_address);
    for (int r = 0; r < LWIP_ND6_NUM_ROUTERS; r++) {
        if (default_router_list[r].neighbor_entry == &neighbor_cache[i]) {
            default_router_list[r].neighbor_entry = NULL;
            default_router_list[r].flags = 0;
        }
    }
}

int findNeighbor(const ip6_addr_t* addr)
{
    for (int i = 0; i < LWIP_ND6_NUM_NEIGHBORS; i++) {
        if (neighbor_cache[i].state != ND6_NO_ENTRY && ip6_addr_cmp(addr, &neighbor_cache[i].next_hop_address)) {
            return i;
        }
    }
    return -1;
}

} // namespace

void nd6_tmr(void)
{
    for (int i = 0; i < LWIP_ND6_NUM_NEIGHBORS; i++) {
        struct nd6_neighbor_cache_entry& n = neighbor_cache[i];
        switch (n.state) {
        case ND6_INCOMPLETE:
            if (n.counter.probes_sent >= LWIP_ND6_MAX_MULTICAST_SOLICIT && !n.isrouter) {
                freeNeighbor(i);
            } else {
                n.counter.probes_sent++;
            }
            break;
        case ND6_REACHABLE:
            if (n.counter.reachable_time <= kTmrSeconds * 1000) {
                n.state = ND6_STALE;
                n.counter.stale_time = 0;
            } else {
                n.counter.reachable_time -= kTmrSeconds * 1000;
            }
            break;
        case ND6_STALE:
            n.counter.stale_time++;
            break;
        case ND6_DELAY:
            if (n.counter.delay_time <= 1) {
                n.state = ND6_PROBE;
                n.counter.probes_sent = 0;
            } else {
                n.counter.delay_time--;
            }
            break;
        case ND6_PROBE:
            if (n.counter.probes_sent >= LWIP_ND6_MAX_UNICAST_SOLICIT && !n.isrouter) {
                freeNeighbor(i);
            } else {
                n.counter.probes_sent++;
            }
            break;
        default:
            break;
        }
    }
    for (int i = 0; i < LWIP_ND6_NUM_DESTINATIONS; i++) {
        destination_cache[i].age++;
    }
    for (int i = 0; i < LWIP_ND6_NUM_ROUTERS; i++) {
        struct nd6_router_list_entry& r = default_router_list[i];
        if (r.neighbor_entry != NULL) {
            if (r.invalidation_timer <= kTmrSeconds) {
                r.neighbor_entry->isrouter = 0;
                r.neighbor_entry = NULL;
                r.invalidation_timer = 0;
                r.flags = 0;
            } else {
                r.invalidation_timer -= kTmrSeconds;
            }
        }
    }
    for (int i = 0; i < LWIP_ND6_NUM_PREFIXES; i++) {
        struct nd6_prefix_list_entry& p = prefix_list[i];
        if (p.netif != NULL) {
            if (p.invalidation_timer <= kTmrSeconds) {
                p.invalidation_timer = 0;
                p.netif = NULL;
            } else {
                p.invalidation_timer -= kTmrSeconds;
            }
        }
    }
    // Tentative addresses of the interface become preferred (one duplicate-address probe, no
    // conflicting answer can arrive because nothing feeds IPv6 in).
    struct netif* netif = netif_default;
    if (netif != NULL && netif_is_up(netif)) {
        for (s8_t i = 0; i < LWIP_IPV6_NUM_ADDRESSES; i++) {
            const u8_t state = netif_ip6_addr_state(netif, i);
            if (ip6_addr_istentative(state)) {
                if ((state & IP6_ADDR_TENTATIVE_COUNT_MASK) >= LWIP_IPV6_DUP_DETECT_ATTEMPTS) {
                    netif_ip6_addr_set_state(netif, i, IP6_ADDR_PREFERRED);
                } else {
                    netif_ip6_addr_set_state(netif, i, (u8_t)(state + 1));
                }
            }
        }
    }
}

void nd6_input(struct pbuf* p, struct netif* inp)
{
    // Neighbour discovery messages are not acted upon: nothing in this system sends IPv6.
    LWIP_UNUSED_ARG(inp);
    pbuf_free(p);
}

u16_t nd6_get_destination_mtu(const ip6_addr_t* ip6addr, struct netif* netif)
{
    for (int i = 0; i < LWIP_ND6_NUM_DESTINATIONS; i++) {
        if (destination_cache[i].pmtu != 0 && ip6_addr_cmp(ip6addr, &destination_cache[i].destination_addr)) {
            return destination_cache[i].pmtu;
        }
    }
    if (netif != NULL) {
        return netif->mtu6 != 0 ? netif->mtu6 : netif->mtu;
    }
    return LWIP_IPV6_MTU_DEFAULT;
}

void nd6_reachability_hint(const ip6_addr_t* ip6addr)
{
    int i = findNeighbor(ip6addr);
    if (i < 0) {
        for (int d = 0; d < LWIP_ND6_NUM_DESTINATIONS; d++) {
            if (ip6_addr_cmp(ip6addr, &destination_cache[d].destination_addr)) {
                i = findNeighbor(&destination_cache[d].next_hop_addr);
                break;
            }
        }
    }
    if (i >= 0 && neighbor_cache[i].state != ND6_INCOMPLETE) {
        neighbor_cache[i].state = ND6_REACHABLE;
        neighbor_cache[i].counter.reachable_time = LWIP_ND6_REACHABLE_TIME;
    }
}

void nd6_cleanup_netif(struct netif* netif)
{
    for (int i = 0; i < LWIP_ND6_NUM_PREFIXES; i++) {
        if (prefix_list[i].netif == netif) {
            prefix_list[i].netif = NULL;
        }
    }
    for (int i = 0; i < LWIP_ND6_NUM_NEIGHBORS; i++) {
        if (neighbor_cache[i].netif == netif) {
            freeNeighbor(i);
        }
    }
    for (int i = 0; i < LWIP_ND6_NUM_DESTINATIONS; i++) {
        std::memset(&destination_cache[i], 0, sizeof(destination_cache[i]));
    }
}

err_t nd6_get_next_hop_addr_or_queue(struct netif* netif, struct pbuf* q, const ip6_addr_t* ip6addr,
                                     const u8_t** hwaddrp)
{
    // The interface has no link layer: every destination is reached directly.
    LWIP_UNUSED_ARG(netif);
    LWIP_UNUSED_ARG(q);
    LWIP_UNUSED_ARG(ip6addr);
    if (hwaddrp != NULL) {
        *hwaddrp = NULL;
    }
    return ERR_OK;
}
