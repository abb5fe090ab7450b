// Geometry of a packet buffer: a byte array with head room in front of the content and room behind
// it. Every accessor checks its bounds and throws kvproxy::BufferException before changing
// anything. Invariant: offset + size <= capacity. Allocation lives in BufferAllocatedType.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/BufferException.h"

namespace kvproxy {

class BufferType {
public:
    // Content: the size bytes from offset.
    unsigned char* data() noexcept { return m_data + m_offset; }
    const unsigned char* data() const noexcept { return m_data + m_offset; }
    // The whole array, head room included; null when there is none.
    unsigned char* rawData() noexcept { return m_data; }
    const unsigned char* rawData() const noexcept { return m_data; }
    size_t offset() const noexcept { return m_offset; }
    size_t size() const noexcept { return m_size; }
    size_t capacity() const noexcept { return m_capacity; }
    bool empty() const noexcept { return m_size == 0; }
    // Bytes free behind the content.
    size_t tailroom() const noexcept { return m_capacity - m_offset - m_size; }

    // Empties the buffer and puts its content start n bytes into the array.
    void initHeadroom(size_t n)
    {
        if (n > m_capacity) {
            throw BufferException(BufferException::buffer_headroom);
        }
        m_offset = n;
        m_size = 0;
    }

    // Opens n bytes in front of the content for a header; returns where the caller writes them.
    unsigned char* prepend(size_t n)
    {
        if (n > m_offset) {
            throw BufferException(BufferException::buffer_headroom);
        }
        m_offset -= n;
        m_size += n;
        return data();
    }

    // Consumes the first n content bytes (a header that has been read).
    void advance(size_t n)
    {
        if (n > m_size) {
            throw BufferException(BufferException::buffer_overflow);
        }
        m_offset += n;
        m_size -= n;
    }

    void setSize(size_t n)
    {
        const size_t room = m_capacity > m_offset ? m_capacity - m_offset : 0;
        if (n > room) {
            throw BufferException(BufferException::buffer_set_size);
        }
        m_size = n;
    }

    unsigned char at(size_t index) const
    {
        if (index >= m_size) {
            throw BufferException(BufferException::buffer_index);
        }
        return m_data[m_offset + index];
    }

protected:
    BufferType() noexcept = default;
    ~BufferType() = default;

    unsigned char* m_data = nullptr;
    size_t m_offset = 0;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

} // namespace kvproxy
