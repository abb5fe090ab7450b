// MD5 digest (RFC 1321) of a short byte buffer, as the latency probes put it in their datagrams.
// Computed at construction; the object owns no heap memory.
#pragma once

#include <cstdint>

namespace kvproxy {

class MD5 {
public:
    static constexpr unsigned digestSize = 16;

    MD5(const void* data, uint32_t length);

    // The 16 digest bytes in RFC 1321 order; valid while the object lives.
    const uint8_t* digest() const noexcept { return m_digest; }

private:
    uint8_t m_digest[digestSize] = {};
};

} // namespace kvproxy
