// The engine's packet buffer: a BufferType that owns its array, with an atomic reference count so
// it can travel as kvproxy::RCPtr between inputs, sessions, tunnels and the multiplexed tunnel's
// thread. The engine makes its buffers without Growable, so an append past capacity throws
// "buffer_full" instead of moving the payload.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/BufferType.h"
#include "common/RC.h"
#include "common/RCPtr.h"

namespace kvproxy {

class BufferAllocatedType : public BufferType, public RC<thread_safe_refcount> {
public:
    enum Flags : uint32_t {
        ZeroFill = 1, // a newly allocated array is filled with zero bytes
        ZeroOld = 2,  // an array replaced by growing is zeroed before it is freed
        Growable = 4, // the array may be replaced by a larger one
        ArrayUse = 8, // after allocating, size is the whole capacity
        // The content is an IPv4 TCP segment whose checksum field holds only the pseudo-header's
        // sum: the tun device is to complete it.
        TcpChecksumLeft = 16,
    };

    BufferAllocatedType() noexcept = default;
    BufferAllocatedType(size_t capacity, uint32_t flags);
    // Deep copy of geometry, flags and content; the copy has its own count.
    BufferAllocatedType(const BufferAllocatedType& other);
    // Takes the source's array and geometry; the source is left empty and keeps its flags.
    BufferAllocatedType(BufferAllocatedType&& other) noexcept;
    BufferAllocatedType& operator=(BufferAllocatedType&& other) noexcept;
    BufferAllocatedType& operator=(const BufferAllocatedType&) = delete;

    // Drops the content (offset and size 0) and reallocates when the capacity differs; with an
    // equal capacity the array and its bytes stay, unless ZeroFill clears them.
    virtual void resetCapacity(size_t capacity, uint32_t flags);
    // Makes room for at least minCapacity bytes: the capacity doubles, or becomes minCapacity when
    // that is larger. Throws "buffer_full" without Growable; offset, size and content stay.
    virtual void growCapacity(size_t minCapacity);
    // Frees the array; no zero-filling whatever the flags.
    ~BufferAllocatedType() override;

    uint32_t flags() const noexcept { return m_flags; }
    void setFlag(Flags flag, bool on) noexcept
    {
        m_flags = on ? (m_flags | flag) : (m_flags & ~static_cast<uint32_t>(flag));
    }

    // Copies n bytes behind the content, growing first when the room is short.
    void append(const void* bytes, size_t n);

private:
    void freeArray() noexcept;

    uint32_t m_flags = 0;
};

using BufferPtr = RCPtr<BufferAllocatedType>;

} // namespace kvproxy
