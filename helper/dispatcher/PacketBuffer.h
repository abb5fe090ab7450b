// The packet buffer as the dispatcher sees it: the engine's reference-counted buffer, shared
// between the flow and the contexts that judge it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/BufferManager.h"

namespace dispatcher {

using PacketBuffer = kvproxy::BufferAllocatedType;
using PacketBufferPtr = kvproxy::BufferPtr;

// A new buffer with room for n payload bytes and size 0.
inline PacketBufferPtr allocatePacketBuffer(size_t n)
{
    return kvproxy::Singleton<kvproxy::BufferManager>::instance()->allocateSized(static_cast<uint32_t>(n));
}

// A new buffer holding a copy of the bytes.
inline PacketBufferPtr copyPacketBuffer(const uint8_t* data, size_t size)
{
    PacketBufferPtr buffer = allocatePacketBuffer(size);
    buffer->append(data, size);
    return buffer;
}

} // namespace dispatcher
