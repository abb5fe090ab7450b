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
// Hands a packet to the neighbour of `ip6addr` (queued while it is being resolved).
err_t nd6_get_next_hop_addr_or_queue(struct netif* netif, struct pbuf* q, const ip6_addr_t* ip6addr,
                                     const u8_t** hwaddrp);
