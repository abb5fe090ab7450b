// IPv4 input, output, routing over the single interface, fragmentation and reassembly.
#pragma once

#include "lwip/ip_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/prot/ip4.h"

err_t ip4_input(struct pbuf* p, struct netif* inp);
struct netif* ip4_route(const ip4_addr_t* dest);
#define ip4_route_src(src, dest) ip4_route(dest)

// With `dest` NULL the IP header is already in `p`. The packet stays the caller's.
err_t ip4_output(struct pbuf* p, const ip4_addr_t* src, const ip4_addr_t* dest, u8_t ttl, u8_t tos, u8_t proto);
err_t ip4_output_if(struct pbuf* p, const ip4_addr_t* src, const ip4_addr_t* dest, u8_t ttl, u8_t tos, u8_t proto,
                    struct netif* netif);
err_t ip4_output_if_src(struct pbuf* p, const ip4_addr_t* src, const ip4_addr_t* dest, u8_t ttl, u8_t tos, u8_t proto,
                        struct netif* netif);
// Resets the identification counter (tests).
void ip4_set_next_id(u16_t id);
