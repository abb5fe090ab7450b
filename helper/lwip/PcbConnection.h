// Opening and letting go of a TCP connection of the engine's stack, for the outputs that carry
// flows over such connections (the VPN mode's, the HTTP filter's interface mode). Which argument
// the stack hands the callbacks, and what they do, stays with each output. Engine thread only.
#pragma once

#include <cstdint>
#include <string>

#include "lwip/StackTcp.h"

namespace kvproxy {

// Binds `pcb` to `netif`, and to the interface's address with `localPort` (0: any), and starts
// its connect to `remoteAddress` at `remotePort`, with `connected` told once it is up. The
// address is IPv4 text; any other text (an IPv6 address too) is no address and gives ERR_RTE
// without a connect. Otherwise what tcp_connect answers.
err_t connectFromNetif(struct tcp_pcb* pcb, struct netif* netif, const std::string& remoteAddress, uint16_t remotePort,
                       uint16_t localPort, tcp_connected_fn connected);

// Registers the callbacks of a connection that is up: receive, sent and error, in that order.
// A null `pcb` is left alone.
void hookConnected(struct tcp_pcb* pcb, tcp_recv_fn recv, tcp_sent_fn sent, tcp_err_fn err);

// Takes the error, receive and sent callbacks and the argument off `pcb`: the stack calls
// nothing of ours for it again.
void unhookPcb(struct tcp_pcb* pcb);

// Unhooks `pcb` and closes it; when the stack cannot close it now, aborts it.
void closePcb(struct tcp_pcb* pcb);

// Unhooks `pcb` and aborts it (the peer gets a reset): a connect given up before it completed,
// a connection whose interface goes away.
void abortPcb(struct tcp_pcb* pcb);

} // namespace kvproxy
