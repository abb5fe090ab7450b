// The error of a packet buffer access that would break the buffer's bounds. Thrown before the
// buffer changes, so a buffer that threw keeps its old content.
#pragma once

#include <cstdint>
#include <exception>

namespace kvproxy {

class BufferException : public std::exception {
public:
    enum Status : int32_t {
        buffer_full = 0,     // append needs room and the buffer may not grow
        buffer_headroom = 1, // head room asked for is not there
        buffer_underflow = 2,
        buffer_overflow = 3, // consuming more bytes than the content holds
        buffer_offset = 4,
        buffer_index = 5, // byte index at or past the content's end
        buffer_const_index = 6,
        buffer_push_front_headroom = 7,
        buffer_no_reset_impl = 8,
        buffer_pop_back = 9,
        buffer_set_size = 10, // size larger than the room behind the offset
        buffer_range = 11,
        buffer_alloc = 12,
    };

    explicit BufferException(int32_t status) noexcept : m_status(status) {}

    int32_t status() const noexcept { return m_status; }
    // The status name ("buffer_full" ...), or "buffer_???" for a status outside 0 to 12.
    const char* what() const noexcept override { return statusName(m_status); }
    static const char* statusName(int32_t status) noexcept;

private:
    int32_t m_status;
};

} // namespace kvproxy
