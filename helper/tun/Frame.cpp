// Tun read buffer geometry.
#include "tun/Frame.h"

#include <algorithm>

namespace kvproxy {

void Frame::Context::prepare(BufferAllocatedType& buffer) const
{
    // A read buffer that is already large enough keeps its array, so repeated reads do not
    // allocate.
    if (buffer.capacity() < capacity()) {
        buffer.resetCapacity(capacity(), bufferFlags);
    }
    const auto start = reinterpret_cast<uintptr_t>(buffer.rawData()) + headroom;
    const size_t misalignment = start % align;
    // capacity() counts align extra bytes, so this shift of at most align - 1 fits. With align 16
    // and start % 16 == 8, headroom 512 becomes 520.
    buffer.initHeadroom(headroom + (misalignment == 0 ? 0 : align - misalignment));
}

std::shared_ptr<const Frame> Frame::forTun(int mtu)
{
    auto frame = std::make_shared<Frame>();
    frame->m_mtu = static_cast<size_t>(std::max(mtu, 68));
    frame->m_tunRead.headroom = 512;
    // MTU 9000 gives 9512; a negative one counts as 0.
    frame->m_tunRead.payload = std::max<size_t>(static_cast<size_t>(std::max(mtu, 0)) + 512, 2048);
    frame->m_tunRead.tailroom = 512;
    frame->m_tunRead.align = 16;
    return frame;
}

} // namespace kvproxy
