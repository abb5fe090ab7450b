// Entry points that one module of the stack calls in another: the IP layer hands segments to TCP,
// the interface tells every protocol when an address changes, start-up initialises each module.
// The declarations match the modules' own headers.
#pragma once

#include "lwip/ip_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"

// TCP
void tcp_init(void);
void tcp_input(struct pbuf* p, struct netif* inp);
void tcp_netif_ip_addr_changed(const ip_addr_t* old_addr, const ip_addr_t* new_addr);
void tcp_tmr(void);

// UDP and raw
void udp_init(void);
void udp_input(struct pbuf* p, struct netif* inp);
void udp_netif_ip_addr_changed(const ip_addr_t* old_addr, const ip_addr_t* new_addr);
void raw_netif_ip_addr_changed(const ip_addr_t* old_addr, const ip_addr_t* new_addr);
typedef enum { RAW_INPUT_NONE = 0, RAW_INPUT_EATEN, RAW_INPUT_DELIVERED } raw_input_state_t;
raw_input_state_t raw_input(struct pbuf* p, struct netif* inp);
