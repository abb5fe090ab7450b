// The engine-wide source of packet buffers: every buffer has the same layout, head room in front
// of the data for headers prepended later and an aligned start.
#pragma once

#include <cstdint>

#include "common/BufferAllocatedType.h"
#include "common/Singleton.h"

namespace kvproxy {

class BufferManager {
public:
    static constexpr size_t kHeadroom = 512;
    // Four 2048-byte payloads plus the largest header table entry.
    static constexpr size_t kFrameCapacity = 8720;
    static constexpr size_t kAlignment = 16;

    // A frame-sized buffer, size 0, whose first data byte lies one byte before a 16-byte boundary
    // (the offset is 512 to 527). The storage is not cleared.
    BufferPtr allocateFrame() const;
    // A buffer with room for the head room and exactly n bytes of payload: offset 512, size 0.
    BufferPtr allocateSized(uint32_t n) const;
    // Makes a used buffer an empty frame again for the next read: grown to the frame capacity
    // when smaller, offset at the aligned head room, size 0. `dataAligned` puts the first data
    // byte on a 16-byte boundary (the split-flow input's layout); otherwise it lies one byte
    // before one, as allocateFrame does.
    void resetFrame(BufferAllocatedType& buffer, bool dataAligned) const;
};

} // namespace kvproxy
