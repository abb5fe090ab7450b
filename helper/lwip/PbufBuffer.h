// Copies between the stack's pbuf chains and the engine's packet buffers, at the border where
// the gateway hands datagrams between the stack and the flow sessions.
#pragma once

#include "common/BufferAllocatedType.h"
#include "lwip/pbuf.h"

namespace kvproxy {

// A new engine buffer holding a copy of the chain's tot_len bytes; empty for an empty chain.
// The chain stays the caller's.
BufferPtr pbufToBuffer(const struct pbuf* p);

// A new chain (PBUF_RAW, PBUF_POOL) holding the buffer's bytes, or NULL when the buffer is empty,
// too large for one datagram, or no chain could be had. The caller frees the chain.
struct pbuf* bufferToPbuf(const BufferPtr& buffer);

} // namespace kvproxy
