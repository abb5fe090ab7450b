// IPv6 neighbour discovery state (RFC 4861): neighbour and destination caches, prefix and default
// router lists, and their once-a-second timer. The gateway's interface never gets an IPv6 address
// and nothing feeds IPv6 in, so the tables stay empty and the timer sends nothing here; they work
// all the same for an interface that has addresses.
#include "lwip/nd6.h"

#include "lwip/memp.h"
#include "lwip/priv/nd6_priv.h"

// A slot is free when its key field is empty: state ND6_NO_ENTRY for a neighbour, an all-zero
// address for a destination, a null netif for a prefix and a null neighbor_entry for a router.
// Router entries point straight into neighbor_cache, so a neighbour slot must not be reused while
// a router entry still refers to it.
struct nd6_neighbor_cache_entry neighbor_cache[LWIP_ND6_NUM_NEIGHBORS];
struct nd6_destination_cache_entry destination_cache[LWIP_ND6_NUM_DESTINATIONS];
struct nd6_prefix_list_entry prefix_list[LWIP_ND6_NUM_PREFIXES];
struct nd6_router_list_entry default_router_list[LWIP_ND6_NUM_ROUTERS];

namespace {

constexpr u32_t kTmrSeconds = 1; // nd6_tmr is designed for one call per second

// The queue owns both the elements and their pbufs. The link is read before memp_free, since the
// element is gone afterwards.
void freeQueue(struct nd6_q_entry* q)
{
    while (q != NULL) {
        struct nd6_q_entry* next = q->next;
        pbuf_free(q->p);
        memp_free(MEMP_ND6_QUEUE, q);
        q = next;
    }
}

} // namespace

// Empties a slot together with what refers to it: queued packets, cached next hops and default
// router entries. Calling it on a slot whose queue is already empty does no harm.
void nd6_free_neighbor(int i)
{
    freeQueue(neighbor_cache[i].q);
    neighbor_cache[i].q = NULL;
    neighbor_cache[i].state = ND6_NO_ENTRY;
    neighbor_cache[i].isrouter = 0;
    neighbor_cache[i].netif = NULL;
    neighbor_cache[i].counter.reachable_time = 0;
    // Must run before the address is zeroed on the next line, because it compares destinations
    // against that very field.
    nd6_forget_next_hop(&neighbor_cache[i].next_hop_address);
    ip6_addr_set_zero(&neighbor_cache[i].next_hop_address);
    for (int r = 0; r < LWIP_ND6_NUM_ROUTERS; r++) {
        if (default_router_list[r].neighbor_entry == &neighbor_cache[i]) {
            default_router_list[r].neighbor_entry = NULL;
            default_router_list[r].flags = 0;
        }
    }
}

int nd6_find_neighbor(const ip6_addr_t* addr)
{
    for (int i = 0; i < LWIP_ND6_NUM_NEIGHBORS; i++) {
        // The state test matters because freed slots keep a zero address, which a lookup of the
        // unspecified address would otherwise match.
        if (neighbor_cache[i].state != ND6_NO_ENTRY && ip6_addr_cmp(addr, &neighbor_cache[i].next_hop_address)) {
            return i;
        }
    }
    return -1;
}

namespace {

// How willingly an entry gives way to a new neighbour when the cache is full: unused first, then
// the longest-stale, probing, delayed and unresolved ones. Routers and reachable neighbours stay,
// so that a flood of solicitations cannot push them out (RFC 4861 section 11.1).
int evictionRank(const struct nd6_neighbor_cache_entry& n)
{
    if (n.state == ND6_NO_ENTRY) {
        return 5;
    }
    // Tested before the state, so a router is kept even when it is stale or unresolved.
    if (n.isrouter) {
        return 0;
    }
    switch (n.state) {
    case ND6_STALE:
        return 4;
    case ND6_PROBE:
        return 3;
    case ND6_DELAY:
        return 2;
    case ND6_INCOMPLETE:
        // An unresolved entry with packets waiting is kept, as evicting it would lose them.
        return n.q == NULL ? 1 : 0;
    default:
        return 0;
    }
}

} // namespace

// Takes the slot with the highest eviction rank; between two stale ones the longer stale goes, so
// 120 ticks beats 30. Returns -1 when every entry ranks 0, which callers must handle. The new
// entry starts INCOMPLETE with no probes counted, and sending the first solicitation is left to
// the caller.
int nd6_new_neighbor(const ip6_addr_t* addr, struct netif* netif)
{
    int best = -1;
    for (int i = 0; i < LWIP_ND6_NUM_NEIGHBORS; i++) {
        const int rank = evictionRank(neighbor_cache[i]);
        if (rank == 0) {
            continue;
        }
        if (best < 0 || rank > evictionRank(neighbor_cache[best]) ||
            (rank == 4 && evictionRank(neighbor_cache[best]) == 4 &&
             neighbor_cache[i].counter.stale_time > neighbor_cache[best].counter.stale_time)) {
            best = i;
        }
    }
    if (best < 0) {
        return -1;
    }
    // An evicted entry has to be released before the memset, which would otherwise lose its queue
    // and leave routers and destinations tied to the old neighbour.
    if (neighbor_cache[best].state != ND6_NO_ENTRY) {
        nd6_free_neighbor(best);
    }
    std::memset(&neighbor_cache[best], 0, sizeof(neighbor_cache[best]));
    ip6_addr_copy(neighbor_cache[best].next_hop_address, *addr);
    neighbor_cache[best].netif = netif;
    neighbor_cache[best].state = ND6_INCOMPLETE;
    return best;
}

int nd6_find_destination(const ip6_addr_t* addr)
{
    for (int i = 0; i < LWIP_ND6_NUM_DESTINATIONS; i++) {
        if (!ip6_addr_isany(&destination_cache[i].destination_addr) &&
            ip6_addr_cmp(addr, &destination_cache[i].destination_addr)) {
            return i;
        }
    }
    return -1;
}

// Unlike nd6_new_neighbor this cannot fail: it takes the first free slot, else overwrites the
// oldest entry. With a full table and ages 5, 9, 9 it picks index 1, since a tie keeps the earlier
// slot.
int nd6_new_destination(const ip6_addr_t* addr)
{
    int d = 0;
    for (int i = 0; i < LWIP_ND6_NUM_DESTINATIONS; i++) {
        if (ip6_addr_isany(&destination_cache[i].destination_addr)) {
            d = i;
            break;
        }
        if (destination_cache[i].age > destination_cache[d].age) {
            d = i;
        }
    }
    std::memset(&destination_cache[d], 0, sizeof(destination_cache[d]));
    ip6_addr_copy(destination_cache[d].destination_addr, *addr);
    return d;
}

// Only the next hop is cleared; the destination keeps its age and path MTU. nextHop takes a zero
// next hop as a request to choose again.
void nd6_forget_next_hop(const ip6_addr_t* next_hop)
{
    for (int i = 0; i < LWIP_ND6_NUM_DESTINATIONS; i++) {
        if (ip6_addr_cmp(next_hop, &destination_cache[i].next_hop_addr)) {
            ip6_addr_set_zero(&destination_cache[i].next_hop_addr);
        }
    }
}

namespace {

// Router solicitations go out every RTR_SOLICITATION_INTERVAL (RFC 4861 section 10: 4 seconds).
constexpr u8_t kRsIntervalTicks = 4;
u8_t s_rsTicks = 0;

// With the interval of 4, the first call may send and reloads the counter to 3, the next three
// count down, and the fifth may send again. The counter is reloaded even if the conditions below
// fail, so the next attempt is still four ticks away.
void sendRouterSolicitations(struct netif* netif)
{
    if (s_rsTicks > 0) {
        s_rsTicks--;
        return;
    }
    s_rsTicks = kRsIntervalTicks - 1;
    const u8_t state0 = netif_ip6_addr_state(netif, 0);
    if (netif->rs_count > 0 && netif_is_link_up(netif) && !ip6_addr_isinvalid(state0) &&
        !ip6_addr_isduplicated(state0)) {
        // A failed send does not use up one of the remaining solicitations.
        if (nd6_send_rs(netif) == ERR_OK) {
            netif->rs_count--;
        }
    }
}

} // namespace

void nd6_tmr(void)
{
    for (int i = 0; i < LWIP_ND6_NUM_NEIGHBORS; i++) {
        struct nd6_neighbor_cache_entry& n = neighbor_cache[i];
        switch (n.state) {
        case ND6_INCOMPLETE:
            // Unanswered neighbours are dropped with their queued packets once the limit is
            // reached, while routers go on being probed. nd6_get_next_hop_addr_or_queue already
            // counts its own first solicitation, so with a limit of 3 the timer would send two
            // more and free the entry on the tick after.
            if (n.counter.probes_sent >= LWIP_ND6_MAX_MULTICAST_SOLICIT && !n.isrouter) {
                nd6_free_neighbor(i);
            } else if (n.netif != NULL) {
                n.counter.probes_sent++;
                nd6_send_ns(n.netif, &n.next_hop_address, ND6_SEND_FLAG_MULTICAST_DEST);
            }
            break;
        case ND6_REACHABLE:
            if (n.q != NULL) {
                nd6_send_q(i);
            }
            // Compared before subtracting so the time cannot pass below zero: 2500 ms goes to
            // 1500, then 500, and the third tick makes the entry STALE.
            if (n.counter.reachable_time <= kTmrSeconds * 1000) {
                n.state = ND6_STALE;
                n.counter.stale_time = 0;
            } else {
                n.counter.reachable_time -= kTmrSeconds * 1000;
            }
            break;
        case ND6_STALE:
            // A stale entry is not probed; its age only guides eviction until a packet sent to it
            // moves it to DELAY.
            n.counter.stale_time++;
            break;
        case ND6_DELAY:
            // From a delay_time of 5, four ticks bring it to 1, the fifth switches to PROBE and
            // the sixth sends the first unicast probe.
            if (n.counter.delay_time <= 1) {
                n.state = ND6_PROBE;
                n.counter.probes_sent = 0;
            } else {
                n.counter.delay_time--;
            }
            break;
        case ND6_PROBE:
            if (n.counter.probes_sent >= LWIP_ND6_MAX_UNICAST_SOLICIT && !n.isrouter) {
                nd6_free_neighbor(i);
            } else if (n.netif != NULL) {
                n.counter.probes_sent++;
                nd6_send_ns(n.netif, &n.next_hop_address, 0);
            }
            break;
        default:
            break;
        }
    }
    for (int i = 0; i < LWIP_ND6_NUM_DESTINATIONS; i++) {
        // Free slots age too, which is harmless as they are recognised by address. nextHop sets
        // the age back to 0 on use.
        destination_cache[i].age++;
    }
    for (int i = 0; i < LWIP_ND6_NUM_ROUTERS; i++) {
        struct nd6_router_list_entry& r = default_router_list[i];
        if (r.neighbor_entry != NULL) {
            if (r.invalidation_timer <= kTmrSeconds) {
                // The neighbour itself stays cached as an ordinary host, now open to eviction.
                // Destinations routed through it lose their next hop, so their next packet selects
                // another router.
                r.neighbor_entry->isrouter = 0;
                nd6_forget_next_hop(&r.neighbor_entry->next_hop_address);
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
    // Tentative addresses probe for duplicates (RFC 4862 section 5.4) from the unspecified
    // address; with no conflicting answer by the next tick they become preferred.
    struct netif* netif = netif_default;
    if (netif != NULL && netif_is_up(netif)) {
        for (s8_t i = 0; i < LWIP_IPV6_NUM_ADDRESSES; i++) {
            const u8_t state = netif_ip6_addr_state(netif, i);
            if (ip6_addr_istentative(state)) {
                // The low bits of the state count the probes sent, which is why adding 1 to the
                // state records one. While the link is down the count stands still, so an address
                // does not become preferred on probes that were never sent.
                if ((state & IP6_ADDR_TENTATIVE_COUNT_MASK) >= LWIP_IPV6_DUP_DETECT_ATTEMPTS) {
                    netif_ip6_addr_set_state(netif, i, IP6_ADDR_PREFERRED);
                } else if (netif_is_link_up(netif)) {
                    netif_ip6_addr_set_state(netif, i, (u8_t)(state + 1));
                    nd6_send_ns(netif, netif_ip6_addr(netif, i), ND6_SEND_FLAG_MULTICAST_DEST | ND6_SEND_FLAG_ANY_SRC);
                }
            }
        }
        sendRouterSolicitations(netif);
    }
}

// A path MTU learnt for the destination wins, then the interface's IPv6 MTU, then its general MTU,
// and the default only without an interface. With no path MTU, mtu6 0 and mtu 1400 give 1400.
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

// Lets upper-layer progress stand in for a probe. The address may be a neighbour or a remote
// destination, in which case its cached next hop gets the credit.
void nd6_reachability_hint(const ip6_addr_t* ip6addr)
{
    int i = nd6_find_neighbor(ip6addr);
    if (i < 0) {
        for (int d = 0; d < LWIP_ND6_NUM_DESTINATIONS; d++) {
            if (ip6_addr_cmp(ip6addr, &destination_cache[d].destination_addr)) {
                i = nd6_find_neighbor(&destination_cache[d].next_hop_addr);
                break;
            }
        }
    }
    // An INCOMPLETE entry has no link-layer address yet, so it must not become REACHABLE.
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
    // Freeing the neighbours also clears the default router entries that point to them.
    for (int i = 0; i < LWIP_ND6_NUM_NEIGHBORS; i++) {
        if (neighbor_cache[i].netif == netif) {
            nd6_free_neighbor(i);
        }
    }
    // Destinations are cleared for all interfaces, learnt path MTUs included; nextHop builds them
    // again on demand.
    for (int i = 0; i < LWIP_ND6_NUM_DESTINATIONS; i++) {
        std::memset(&destination_cache[i], 0, sizeof(destination_cache[i]));
    }
}
