// Copies between the stack's pbuf chains and the engine's packet buffers, at the border where
// the gateway hands datagrams between the stack and the flow sessions.
#pragma once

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

} // namespace kvproxy
