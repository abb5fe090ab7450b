// The IP layer seen from the transports: the record of the packet being processed, the fields
// every PCB starts with, and output and routing by address type.
#pragma once

#include "lwip/ip4.h"
#include "lwip/ip6.h"
#include "lwip/ip_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/prot/ip.h"

// Socket option bits of a PCB.
#define SOF_REUSEADDR 0x04U
#define SOF_KEEPALIVE 0x08U
#define SOF_BROADCAST 0x20U
#define SOF_INHERITED (SOF_REUSEADDR | SOF_KEEPALIVE)

// The fields every PCB begins with.
#define IP_PCB                                                                                                         \
    ip_addr_t local_ip;                                                                                                \
    ip_addr_t remote_ip;                                                                                               \
    u8_t netif_idx;                                                                                                    \
    u8_t so_options;                                                                                                   \
    u8_t tos;                                                                                                          \
    u8_t ttl

struct ip_pcb {
    IP_PCB;
};

#define ip_get_option(pcb, opt) ((pcb)->so_options & (opt))
#define ip_set_option(pcb, opt) ((pcb)->so_options = (u8_t)((pcb)->so_options | (opt)))
#define ip_reset_option(pcb, opt) ((pcb)->so_options = (u8_t)((pcb)->so_options & ~(opt)))

// The packet being processed; valid only during one ip_input call.
struct ip_globals {
    struct netif* current_netif;       // the interface that took the packet
    struct netif* current_input_netif; // the interface it arrived on
    const struct ip_hdr* current_ip4_header;
    struct ip6_hdr* current_ip6_header;
    u16_t current_ip_header_tot_len;
    ip_addr_t current_iphdr_src;
    ip_addr_t current_iphdr_dest;
};
extern struct ip_globals ip_data;

#define ip_current_netif() (ip_data.current_netif)
#define ip_current_input_netif() (ip_data.current_input_netif)
#define ip4_current_header() ip_data.current_ip4_header
#define ip6_current_header() ((const struct ip6_hdr*)(ip_data.current_ip6_header))
#define ip_current_is_v6() (ip6_current_header() != NULL)
#define ip_current_header_tot_len() (ip_data.current_ip_header_tot_len)
#define ip_current_src_addr() (&ip_data.current_iphdr_src)
#define ip_current_dest_addr() (&ip_data.current_iphdr_dest)
#define ip4_current_src_addr() (ip_2_ip4(&ip_data.current_iphdr_src))
#define ip4_current_dest_addr() (ip_2_ip4(&ip_data.current_iphdr_dest))
#define ip6_current_src_addr() (ip_2_ip6(&ip_data.current_iphdr_src))
#define ip6_current_dest_addr() (ip_2_ip6(&ip_data.current_iphdr_dest))
#define ip_current_header_proto()                                                                                      \
    (ip_current_is_v6() ? IP6H_NEXTH(ip6_current_header()) : IPH_PROTO(ip4_current_header()))
#define ip_next_header_ptr()                                                                                           \
    ((const void*)((ip_current_is_v6() ? (const u8_t*)ip6_current_header() : (const u8_t*)ip4_current_header()) +      \
                   ip_current_header_tot_len()))

// IP input of the interface: IPv6 packets and NULL give ERR_VAL and stay the caller's; every
// other packet is consumed and the result is ERR_OK.
err_t ip_input(struct pbuf* p, struct netif* inp);

// Output by the type of `dest`; the packet stays the caller's.
err_t ip_output(struct pbuf* p, const ip_addr_t* src, const ip_addr_t* dest, u8_t ttl, u8_t tos, u8_t proto);
err_t ip_output_if(struct pbuf* p, const ip_addr_t* src, const ip_addr_t* dest, u8_t ttl, u8_t tos, u8_t proto,
                   struct netif* netif);
err_t ip_output_if_src(struct pbuf* p, const ip_addr_t* src, const ip_addr_t* dest, u8_t ttl, u8_t tos, u8_t proto,
                       struct netif* netif);
// The interface toward `dest` (by its type), or NULL.
struct netif* ip_route(const ip_addr_t* src, const ip_addr_t* dest);
// The interface's source address for `dest`: its IPv4 address, or the selected IPv6 address.
const ip_addr_t* ip_netif_get_local_ip(struct netif* netif, const ip_addr_t* dest);
