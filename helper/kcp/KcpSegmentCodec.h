// Reads and writes KCP segments. Pure functions over bytes: no allocation, no logging, no state.
// The reader checks every length against the bytes that remain before it hands out a data span,
// because every datagram comes from the network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kvproxy {

struct KcpSegmentHeader {
    uint32_t conv = 0;
    uint8_t cmd = 0;
    uint8_t frg = 0;
    uint16_t wnd = 0;
    uint32_t ts = 0;
    uint32_t sn = 0;
    uint32_t una = 0;
    uint32_t len = 0;
};

// Outcome of reading the segment at the front of a datagram's remaining bytes, in the order the
// checks run (a segment of another conversation is refused before its length is looked at).
enum class KcpSegmentStatus {
    Ok,
    End,        // fewer than 24 bytes remain: the datagram holds no further segment
    WrongConv,  // conv differs from the expected conversation
    BadLength,  // len runs past the datagram
    BadCommand, // cmd outside 81..86
};

struct KcpSegmentView {
    KcpSegmentStatus status = KcpSegmentStatus::End;
    KcpSegmentHeader header;       // filled for every status but End
    std::span<const uint8_t> data; // the segment's len bytes; empty unless Ok
    std::span<const uint8_t> rest; // what follows the data; empty unless Ok
};

// Reads the segment at the front of bytes.
KcpSegmentView readKcpSegment(std::span<const uint8_t> bytes, uint32_t expectedConv);

// Reads the 32-bit conversation number at the front of a datagram; none below 4 bytes.
std::optional<uint32_t> readKcpConv(std::span<const uint8_t> bytes);

// Writes the 24-byte header at out (which must have room for it) and returns the byte after it.
uint8_t* writeKcpSegmentHeader(uint8_t* out, const KcpSegmentHeader& header);

// The duplication count carried by a CTL PUSH's option list: the first value byte of the last
// type-1 entry of length 1 or more, as sent (the caller bounds it). Entries of length 0 are skipped;
// an entry that runs past the data ends the walk. None when no such entry was read.
std::optional<uint8_t> readKcpCtlDup(std::span<const uint8_t> options);

} // namespace kvproxy
