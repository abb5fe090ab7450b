// The packet buffer as the dispatcher sees it: bytes with a size, shared between the flow and the
// contexts that judge it. The engine's reference-counted buffer plugs in here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace dispatcher {

class PacketBuffer {
public:
    explicit PacketBuffer(size_t capacity) : m_bytes(capacity) {}
    PacketBuffer(const uint8_t* data, size_t size) : m_bytes(data, data + size), m_size(size) {}

    const uint8_t* data() const { return m_bytes.data(); }
    uint8_t* data() { return m_bytes.data(); }
    size_t size() const { return m_size; }
    size_t capacity() const { return m_bytes.size(); }
    void setSize(size_t size)
    {
        if (size > m_bytes.size()) {
            throw std::length_error("buffer_set_size");
        }
        m_size = size;
    }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_size = 0;
};

using PacketBufferPtr = std::shared_ptr<PacketBuffer>;

// A new buffer with room for n payload bytes and size 0; the bytes are zero.
inline PacketBufferPtr allocatePacketBuffer(size_t n) { return std::make_shared<PacketBuffer>(n); }

} // namespace dispatcher
