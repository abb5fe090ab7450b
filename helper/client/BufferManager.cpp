#include "client/BufferManager.h"

#include <cstdint>

#include "common/BufferException.h"

namespace kvproxy {

BufferPtr BufferManager::allocateFrame() const
{
    BufferPtr buffer(new BufferAllocatedType(kFrameCapacity, 0));
    const auto address = reinterpret_cast<uintptr_t>(buffer->rawData());
    // The byte after the first data byte sits on the boundary, so a one-byte type field in front
    // of an aligned header needs no copy.
    const size_t adjust = (0 - (address + kHeadroom + 1)) % kAlignment;
    buffer->initHeadroom(kHeadroom + adjust);
    return buffer;
}

void BufferManager::resetFrame(BufferAllocatedType& buffer, bool dataAligned) const
{
    if (buffer.capacity() < kFrameCapacity) {
        buffer.resetCapacity(kFrameCapacity, 0);
    }
    const auto address = reinterpret_cast<uintptr_t>(buffer.rawData());
    const size_t adjust = (0 - (address + kHeadroom + (dataAligned ? 0 : 1))) % kAlignment;
    buffer.initHeadroom(kHeadroom + adjust);
}

BufferPtr BufferManager::allocateSized(uint32_t n) const
{
    BufferPtr buffer(new BufferAllocatedType(kHeadroom + n, 0));
    buffer->initHeadroom(kHeadroom);
    return buffer;
}

} // namespace kvproxy
