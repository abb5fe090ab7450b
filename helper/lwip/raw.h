// Raw ICMP PCBs. Each PCB owns one ICMP echo identifier: it receives only messages that carry it
// and stamps it into every message it sends. A PCB bound by interface name is the catch-all
// receiver of ICMP that no identifier PCB took, and learns each message's original destination.
#pragma once

#include "lwip/ip.h"
#include "lwip/ip_addr.h"
#include "lwip/pbuf.h"

#define RAW_FLAGS_CONNECTED 0x01U
#define RAW_FLAGS_HDRINCL 0x02U
#define RAW_FLAGS_MULTICAST_LOOP 0x04U

// Catch-all receiver bound by interface name.
#define RAW_BIND_BY_NAME 0x01U
// Takes every ICMP message in the first pass and records its destination as the local address.
#define RAW_BIND_ALL_ICMP 0x02U

struct raw_pcb;

// Receive callback: `p` starts at the ICMP header (the IP header stays reachable through
// ip_data). Returning nonzero takes the message (the callee then owns `p`); zero leaves it
// with the stack, unchanged.
typedef u8_t (*raw_recv_fn)(void* arg, struct raw_pcb* pcb, struct pbuf* p, const ip_addr_t* addr);

struct raw_pcb {
    IP_PCB;
    struct raw_pcb* next;
    u8_t protocol;
    u8_t flags;
    raw_recv_fn recv;
    void* recv_arg;
    u16_t chksum_offset;
    u8_t chksum_reqd;
    u8_t bind_flags;
    char ifname[3];
    u16_t icmp_id; // network byte order, as it lies in the message
};

extern struct raw_pcb* raw_pcbs;

struct raw_pcb* raw_new(u8_t proto);
struct raw_pcb* raw_new_ip_type(u8_t type, u8_t proto);
void raw_remove(struct raw_pcb* pcb);
err_t raw_bind(struct raw_pcb* pcb, const ip_addr_t* ipaddr);
void raw_bind_netif(struct raw_pcb* pcb, const struct netif* netif);
err_t raw_bind_to_netif(struct raw_pcb* pcb, const char* ifname);
// Ties the PCB to the interface and gives it the echo identifier `icmp_id` (network order).
err_t raw_bind_netif_mode(struct raw_pcb* pcb, const struct netif* netif, u8_t mode, u16_t icmp_id);
err_t raw_connect(struct raw_pcb* pcb, const ip_addr_t* ipaddr);
void raw_disconnect(struct raw_pcb* pcb);
void raw_recv(struct raw_pcb* pcb, raw_recv_fn recv, void* recv_arg);
err_t raw_sendto(struct raw_pcb* pcb, struct pbuf* p, const ip_addr_t* ipaddr);
err_t raw_sendto_if_src(struct raw_pcb* pcb, struct pbuf* p, const ip_addr_t* dst_ip, struct netif* netif,
                        const ip_addr_t* src_ip);
err_t raw_send(struct raw_pcb* pcb, struct pbuf* p);
void raw_netif_ip_addr_changed(const ip_addr_t* old_addr, const ip_addr_t* new_addr);
u32_t raw_pcb_count(void);

#define raw_flags(pcb) ((pcb)->flags)
#define raw_setflags(pcb, f) ((pcb)->flags = (u8_t)(f))
