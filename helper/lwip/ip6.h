// IPv6 input and output over the single interface.
#pragma once

#include "lwip/ip_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/prot/ip6.h"

// Declares the IPv6 path between the transport protocols and the interface. ip6_input takes over
// its buffer, while the output functions do not free theirs; ip6_output leads through
// ip6_output_if to ip6_output_if_src, which writes the header.
struct netif* ip6_route(const ip6_addr_t* src, const ip6_addr_t* dest);
const ip_addr_t* ip6_select_source_address(struct netif* netif, const ip6_addr_t* dest);
err_t ip6_input(struct pbuf* p, struct netif* inp);
err_t ip6_output(struct pbuf* p, const ip6_addr_t* src, const ip6_addr_t* dest, u8_t hl, u8_t tc, u8_t nexth);
err_t ip6_output_if(struct pbuf* p, const ip6_addr_t* src, const ip6_addr_t* dest, u8_t hl, u8_t tc, u8_t nexth,
                    struct netif* netif);
err_t ip6_output_if_src(struct pbuf* p, const ip6_addr_t* src, const ip6_addr_t* dest, u8_t hl, u8_t tc, u8_t nexth,
                        struct netif* netif);
