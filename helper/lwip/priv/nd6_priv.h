// Neighbour discovery records, shared with the pool layer for their sizes.
#pragma once

#include "lwip/ip_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"

struct nd6_q_entry {
    struct nd6_q_entry* next;
    struct pbuf* p;
};

enum nd6_neighbor_state {
    ND6_NO_ENTRY = 0,
    ND6_INCOMPLETE = 1,
    ND6_REACHABLE = 2,
    ND6_STALE = 3,
    ND6_DELAY = 4,
    ND6_PROBE = 5
};

struct nd6_neighbor_cache_entry {
    ip6_addr_t next_hop_address;
    struct netif* netif;
    u8_t lladdr[NETIF_MAX_HWADDR_LEN];
    struct nd6_q_entry* q;
    u8_t state;
    u8_t isrouter;
    union {
        u32_t reachable_time;
        u32_t delay_time;
        u32_t probes_sent;
        u32_t stale_time;
    } counter;
};

struct nd6_destination_cache_entry {
    ip6_addr_t destination_addr;
    ip6_addr_t next_hop_addr;
    u16_t pmtu;
    u32_t age;
};

struct nd6_prefix_list_entry {
    ip6_addr_t prefix;
    struct netif* netif;
    u32_t invalidation_timer;
};

struct nd6_router_list_entry {
    struct nd6_neighbor_cache_entry* neighbor_entry;
    u32_t invalidation_timer;
    u8_t flags;
};

extern struct nd6_neighbor_cache_entry neighbor_cache[LWIP_ND6_NUM_NEIGHBORS];
extern struct nd6_destination_cache_entry destination_cache[LWIP_ND6_NUM_DESTINATIONS];
extern struct nd6_prefix_list_entry prefix_list[LWIP_ND6_NUM_PREFIXES];
extern struct nd6_router_list_entry default_router_list[LWIP_ND6_NUM_ROUTERS];
