// Writing a buffer into a TCP connection of the engine's stack, for the outputs that carry flows
// over such connections (the VPN mode's, the HTTP filter's interface mode).
#pragma once

#include <cstddef>

#include "common/BufferAllocatedType.h"

struct tcp_pcb;

namespace kvproxy {

// Copies as much of `buffer` as the connection's send buffer takes (at most 65535 bytes) into the
// connection and pushes it out. Returns the bytes queued: 0 when the send buffer is full or the
// write failed (logged). Queued bytes count as taken even when the push fails, which
// `pushFailed` reports: the stack sends them on its timer, and offering them again would send
// them twice. The buffer itself is not changed.
size_t writeCopyToPcb(struct tcp_pcb* pcb, const BufferPtr& buffer, bool& pushFailed);

} // namespace kvproxy
