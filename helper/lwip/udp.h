// UDP PCBs. Besides the usual bind/connect/send API, a PCB may be bound to the interface by name
// (the catch-all listener that learns each datagram's original destination), may send from any
// local address, and connected PCBs may be kept in a hash keyed by their remote endpoint so that
// one PCB receives everything a client port sends, whatever the destination.
#pragma once

#include <uthash.h>

#include "lwip/ip.h"
#include "lwip/ip_addr.h"
#include "lwip/pbuf.h"
#include "lwip/prot/udp.h"

#define UDP_FLAGS_NOCHKSUM 0x01U
#define UDP_FLAGS_UDPLITE 0x02U
#define UDP_FLAGS_CONNECTED 0x04U
#define UDP_FLAGS_MULTICAST_LOOP 0x08U

// Catch-all listener bound by interface name.
#define UDP_BIND_BY_NAME 0x01U
// May send with a local address that is not the interface's.
#define UDP_BIND_ANY_SOURCE 0x02U
// When connected, kept in udp_conn_hash by its remote endpoint and skipped by the list scan.
#define UDP_BIND_HASHED 0x04U

struct udp_pcb;
// The PCBs bound to one local address and port (udp.cpp): the bind's conflict check.
struct udp_bind_group;

// Receive callback. It owns `p`. `addr` and `port` are the datagram's source, except for a
// hashed PCB, which is given the datagram's destination (the server the client talked to).
typedef void (*udp_recv_fn)(void* arg, struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* addr, u16_t port);

// Key of udp_conn_hash: 22 bytes, zero-filled before use.
struct udp_conn_key {
    u16_t remote_port;  // host byte order
    u8_t remote_ip[16]; // IPv4: the 4 bytes in network order, then zeros
    u32_t type;         // address type, host byte order
} __attribute__((packed));
static_assert(sizeof(struct udp_conn_key) == 22, "the hash key is 22 bytes");

struct udp_pcb {
    IP_PCB;
    struct udp_pcb* next;
    u8_t flags;
    u16_t local_port;  // host byte order
    u16_t remote_port; // host byte order
    u16_t chksum_len_rx;
    u16_t chksum_len_tx;
    udp_recv_fn recv;
    void* recv_arg;
    u8_t bind_flags;
    char ifname[3];
    struct udp_conn_key hash_key;
    u8_t in_hash;
    UT_hash_handle hh;
    // Bookkeeping of udp.cpp's indexes, so that no datagram, bind or removal walks every PCB.
    struct udp_pcb* prev; // on udp_pcbs (doubly linked)
    u8_t in_list;
    u8_t demux_index;               // which demultiplexing index holds it (none, four-tuple, port)
    struct udp_pcb* demux_next;     // its chain there
    u32_t demux_hash;               // the hash it is filed under
    uint64_t order;                 // place in the lookup order: smaller is earlier (lwIP's list order)
    struct udp_pcb* byname_next;    // on the list of listeners bound by interface name
    struct udp_bind_group* group;   // the local address and port it is registered under
    struct udp_pcb* exclusive_next; // on its group's list of PCBs bound without SOF_REUSEADDR
    u8_t bound_exclusive;
};

extern struct udp_pcb* udp_pcbs;

struct udp_pcb* udp_new(void);
struct udp_pcb* udp_new_ip_type(u8_t type);
void udp_remove(struct udp_pcb* pcb);
err_t udp_bind(struct udp_pcb* pcb, const ip_addr_t* ipaddr, u16_t port);
void udp_bind_netif(struct udp_pcb* pcb, const struct netif* netif);
err_t udp_bind_to_netif(struct udp_pcb* pcb, const char* ifname);
err_t udp_bind_netif_mode(struct udp_pcb* pcb, const struct netif* netif, u8_t mode);
err_t udp_connect(struct udp_pcb* pcb, const ip_addr_t* ipaddr, u16_t port);
void udp_disconnect(struct udp_pcb* pcb);
void udp_recv(struct udp_pcb* pcb, udp_recv_fn recv, void* recv_arg);
err_t udp_sendto_if(struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* dst_ip, u16_t dst_port, struct netif* netif);
err_t udp_sendto_if_src(struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* dst_ip, u16_t dst_port,
                        struct netif* netif, const ip_addr_t* src_ip);
err_t udp_sendto(struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* dst_ip, u16_t dst_port);
err_t udp_send(struct udp_pcb* pcb, struct pbuf* p);

void udp_init(void);
void udp_input(struct pbuf* p, struct netif* inp);
void udp_netif_ip_addr_changed(const ip_addr_t* old_addr, const ip_addr_t* new_addr);
// Live UDP PCBs (bounded by UDP_MAX_PCBS).
u32_t udp_pcb_count(void);

#define udp_flags(pcb) ((pcb)->flags)
#define udp_setflags(pcb, f) ((pcb)->flags = (f))
#define udp_set_flags(pcb, set_flags) ((pcb)->flags = (u8_t)((pcb)->flags | (set_flags)))
#define udp_clear_flags(pcb, clr_flags) ((pcb)->flags = (u8_t)((pcb)->flags & (u8_t)(~(clr_flags)&0xff)))
#define udp_is_flag_set(pcb, flag) (((pcb)->flags & (flag)) != 0)
