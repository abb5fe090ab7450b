// IPv6 neighbour discovery (RFC 4861): caches, router and prefix lists, and their timer.
#pragma once

#include "lwip/ip_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"

// Called by the host once a second.
void nd6_tmr(void);
void nd6_input(struct pbuf* p, struct netif* inp);
u16_t nd6_get_destination_mtu(const ip6_addr_t* ip6addr, struct netif* netif);
void nd6_reachability_hint(const ip6_addr_t* ip6addr);
void nd6_cleanup_netif(struct netif* netif);
// For a link-layer output function sending `q` to the unicast `ip6addr`: on ERR_OK, `*hwaddrp` is
// the link-layer address to send to, or null when a copy of `q` was queued until the next hop is
// resolved (the caller keeps `q` either way). ERR_RTE: no next hop; ERR_MEM: no room to queue.
err_t nd6_get_next_hop_addr_or_queue(struct netif* netif, struct pbuf* q, const ip6_addr_t* ip6addr,
                                     const u8_t** hwaddrp);
