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

// Flags of nd6_send_ns.
#define ND6_SEND_FLAG_MULTICAST_DEST 0x01 // to the target's solicited-node group
#define ND6_SEND_FLAG_ANY_SRC 0x02        // from the unspecified address (duplicate-address probe)

// Neighbour advertisement flags (RFC 4861 section 4.4), first byte of the flags word.
#define ND6_FLAG_ROUTER 0x80
#define ND6_FLAG_SOLICITED 0x40
#define ND6_FLAG_OVERRIDE 0x20

// Neighbour discovery messages, built and sent with hop limit 255.
err_t nd6_send_ns(struct netif* netif, const ip6_addr_t* target_addr, u8_t flags);
err_t nd6_send_na(struct netif* netif, const ip6_addr_t* target_addr, const ip6_addr_t* dest_addr, u8_t flags);
err_t nd6_send_rs(struct netif* netif);

// Ticks a STALE neighbour waits in DELAY before it is probed (RFC 4861 section 10: 5 s).
#define ND6_DELAY_FIRST_PROBE_TICKS 5
// Packets held per neighbour while its address is resolved; the oldest gives way (RFC 4861
// section 7.2.2 asks for a small queue). All queues together draw on MEMP_NUM_ND6_QUEUE records.
#define ND6_MAX_QUEUE_PER_NEIGHBOR 3

// Table helpers shared by the timer and the input side.
int nd6_find_neighbor(const ip6_addr_t* addr);
int nd6_new_neighbor(const ip6_addr_t* addr, struct netif* netif);
void nd6_free_neighbor(int i);
int nd6_find_destination(const ip6_addr_t* addr);
// A free or the oldest destination entry, reset to `addr` with no next hop chosen yet.
int nd6_new_destination(const ip6_addr_t* addr);
// Destinations sent through `next_hop` choose their next hop again on their next packet.
void nd6_forget_next_hop(const ip6_addr_t* next_hop);
// Hands the packets queued on neighbour `i` back to its interface's IPv6 output.
void nd6_send_q(int i);

// Input steps behind nd6_input, given the whole ICMPv6 message after the hop limit and code were
// checked. The link-layer address, when there is one, points into that message.
ip6_addr_t nd6_read_addr(const u8_t* b);               // 16 bytes the caller has checked are there
void nd6_drop(const char* what, const char* why);      // counts and logs a malformed message
void nd6_drop_full(const char* what, const char* why); // counts and logs one a full table refused
void nd6_learn_neighbor(const ip6_addr_t* addr, struct netif* inp, const u8_t* lladdr, size_t lladdr_len);
void nd6_forget_router(struct nd6_neighbor_cache_entry* n);
void nd6_input_ra(const u8_t* msg, size_t len, struct netif* inp);
void nd6_input_redirect(const u8_t* msg, size_t len, struct netif* inp);
void nd6_input_ptb(const u8_t* msg, size_t len);
