// IPv4 fragment reassembly (RFC 791, RFC 815) and fragmentation by reference.
#pragma once

#include "lwip/err.h"
#include "lwip/ip4.h"
#include "lwip/pbuf.h"

// Called by the host once a second: ages and expires incomplete datagrams.
void ip_reass_tmr(void);
// Takes a fragment; returns the complete datagram when this one completed it, else NULL.
struct pbuf* ip4_reass(struct pbuf* p);
// Splits `p` into fragments of the interface's MTU and sends them; `p` stays the caller's.
err_t ip4_frag(struct pbuf* p, struct netif* netif, const ip4_addr_t* dest);
// Buffers held by all datagrams under reassembly (tests and diagnostics).
u16_t ip_reass_pbufcount_get(void);
