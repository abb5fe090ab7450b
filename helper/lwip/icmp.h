// ICMP over IPv4: the echo responder and the error messages the stack sends.
#pragma once

#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/prot/icmp.h"

enum icmp_dur_type {
    ICMP_DUR_NET = 0,
    ICMP_DUR_HOST = 1,
    ICMP_DUR_PROTO = 2,
    ICMP_DUR_PORT = 3,
    ICMP_DUR_FRAG = 4,
    ICMP_DUR_SR = 5
};
enum icmp_te_type { ICMP_TE_TTL = 0, ICMP_TE_FRAG = 1 };

// `p` has its IP header removed (still reachable through ip_data). Consumes `p`.
void icmp_input(struct pbuf* p, struct netif* inp);
// `p` points at the offending packet's IP header; it stays the caller's.
void icmp_dest_unreach(struct pbuf* p, enum icmp_dur_type t);
void icmp_time_exceeded(struct pbuf* p, enum icmp_te_type t);
