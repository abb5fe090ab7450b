// Parser of the option area of neighbour discovery messages (RFC 4861 section 4.6).
#pragma once

#include <cstddef>
#include <cstdint>

struct Nd6Options {
    const uint8_t* lladdr = nullptr; // source or target link-layer address (the one the message may carry)
    size_t lladdrLen = 0;
    bool hasMtu = false;
    uint32_t mtu = 0;
    const uint8_t* prefixes[8] = {}; // prefix information options, 32 bytes each
    size_t prefixCount = 0;
    const uint8_t* redirectedHeader = nullptr; // body of a redirected header option
    size_t redirectedLen = 0;
};

// Walks the options in `data`. `lladdrType` is the link-layer option this message may carry (1
// source, 2 target). Fails on an option of length zero, one running past the end, or a known option
// of the wrong size; unknown options are skipped (RFC 4861 section 4.6).
bool nd6ParseOptions(const uint8_t* data, size_t len, uint8_t lladdrType, Nd6Options& out);

// Big-endian readers for the fixed parts of the messages; the caller has checked the length.
inline uint16_t nd6ReadBe16(const uint8_t* b)
{
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

inline uint32_t nd6ReadBe32(const uint8_t* b)
{
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
