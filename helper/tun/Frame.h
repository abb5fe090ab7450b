// The buffer geometry of the tun device's reads: head room for the headers the engine puts in
// front of a packet later, room for the largest packet, tail room, and the alignment of the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/BufferAllocatedType.h"

namespace kvproxy {

class Frame {
public:
    struct Context {
        size_t headroom = 0;
        size_t payload = 0; // the most one read takes
        size_t tailroom = 0;
        size_t align = 1;
        uint32_t bufferFlags = 0;

        size_t capacity() const { return headroom + payload + tailroom + align; }
        // Makes `buffer` ready for one read: at least capacity() bytes (a smaller array is
        // replaced and its content dropped), the data start at the first offset of at least
        // `headroom` whose address is a multiple of `align`, size 0.
        void prepare(BufferAllocatedType& buffer) const;
    };

    // 512 bytes of head room, max(mtu + 512, 2048) of payload, 512 of tail room, 16-byte alignment:
    // a read buffer of 3088 bytes for a 1500-byte MTU.
    static std::shared_ptr<const Frame> forTun(int mtu);

    const Context& tunRead() const { return m_tunRead; }
    // The device's MTU the frame was made for.
    size_t mtu() const { return m_mtu; }

private:
    Context m_tunRead;
    size_t m_mtu = 1500;
};

} // namespace kvproxy
