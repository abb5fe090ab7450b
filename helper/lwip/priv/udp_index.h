// Indexes of the UDP PCB list (udp_index.cpp), kept by udp.cpp, so that demultiplexing a datagram,
// checking a bind and choosing a local port cost the same however many flows the stack holds.
#pragma once

#include "lwip/udp.h"

// Puts a PCB that is not on udp_pcbs at the front of it (first in the lookup order) under its
// current local address and port. ERR_MEM when its bind group cannot be made.
err_t udp_index_link(struct udp_pcb* pcb);
// Takes a PCB off udp_pcbs and out of every index.
void udp_index_unlink(struct udp_pcb* pcb);
// Registers a listed PCB under a new local address and port and sets them. ERR_MEM (nothing
// changed) when the new bind group cannot be made.
err_t udp_index_move(struct udp_pcb* pcb, const ip_addr_t* addr, u16_t port);
// Refiles a PCB in the demultiplexing indexes after a change of its remote end or its bind flags.
void udp_index_refile(struct udp_pcb* pcb);

// Would `pcb` binding `addr`:`port` clash with another bound PCB (same address and port, not
// both with SOF_REUSEADDR)?
bool udp_index_bind_conflicts(const struct udp_pcb* pcb, const ip_addr_t* addr, u16_t port);
// Is a PCB bound to `port` (any address)?
bool udp_index_port_used(u16_t port);

// The demultiplexing of the current datagram among the PCBs bound by address and port (not the
// hashed ones nor the listener bound by name): the first PCB in lookup order whose remote end is
// the sender, and the unconnected PCB that takes it otherwise (the first one, unless a later one
// is bound to a specific address). A match moves to the front of the lookup order.
struct udp_demux {
    struct udp_pcb* exact;
    struct udp_pcb* unconnected;
};
struct udp_demux udp_index_demux(struct netif* inp, bool broadcast, u16_t src, u16_t dest);
// The listener bound by name to `inp`, most recently bound first.
struct udp_pcb* udp_index_name_listener(struct netif* inp);

// For consistency checks: does every listed PCB sit where its fields say in each index?
bool udp_index_consistent(void);
