// Copies between the stack's pbuf chains and the engine's packet buffers, at the border where
// the gateway hands datagrams between the stack and the flow sessions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/BufferAllocatedType.h"
#include "lwip/pbuf.h"

namespace kvproxy {

// An engine buffer holding a copy of the chain's tot_len bytes; empty for an empty chain. The
// chain stays the caller's. The buffer is the one last given to recycleBuffer on this thread when
// it has room, else a new one.
BufferPtr pbufToBuffer(const struct pbuf* p);

// Offers a buffer back once the caller is done with it: it is kept for the next pbufToBuffer on
// this thread only when the caller holds its last reference (no output or cache kept it), so no
// one else sees its bytes change. Saves the two allocations per packet of a flow whose output
// copies or writes at once.
void recycleBuffer(BufferPtr buffer);

// A new chain (PBUF_RAW, PBUF_POOL) holding the buffer's bytes, or NULL when the buffer is empty,
// too large for one datagram, or no chain could be had. The caller frees the chain.
struct pbuf* bufferToPbuf(const BufferPtr& buffer);

// The payload of a received UDP datagram: pbufToBuffer's copy, and for a datagram of no bytes
// (games send them to keep their flows alive) an empty buffer. Null only without a chain.
BufferPtr datagramToBuffer(const struct pbuf* p);

// A chain for a UDP datagram's payload: bufferToPbuf's, and for a datagram of no bytes an empty
// chain. NULL without a buffer, for a payload too large for one datagram, or when no chain could
// be had. The caller frees the chain.
struct pbuf* datagramToPbuf(const BufferPtr& buffer);

// The stack's input pbuf for one IP packet read from the tun device: one pbuf over a copy of the
// bytes in an engine buffer, which it keeps alive until the stack frees it. The engine buffer is
// the one made for the previous packet on this thread when nothing else holds it any more.
// NULL when the packet is empty or longer than one datagram.
struct pbuf* packetToPbuf(const uint8_t* data, size_t size);

// The bytes of a received chain as an engine buffer, for a transport that hands them on and then
// frees the chain. A single pbuf from packetToPbuf that only the caller references is handed over
// in place, once: the buffer's content is the pbuf's payload, so a TCP segment reaches the flow's
// output without a second copy. The bytes are shared: a caller that refuses the chain back to the
// stack must leave them as they are (the stack offers it again, then as a copy). Any other chain
// comes as a copy (pbufToBuffer).
BufferPtr pbufPayload(struct pbuf* p);

} // namespace kvproxy
