// The 6-byte header in front of a hop data channel's first frame and of the relay's reply to it:
// the hop TCP tunnel, the multi-link links (UDP and TLS) and the multiplexed UDP tunnel's
// negotiation all open their channels with it. Pure.
//
// [flag][magic AE DB][kind][payload length: 2, big-endian][payload]
// A first frame carries flag 0 and kind 1; a reply must carry flag 0 and the magic, its kind is
// not looked at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kvproxy {

struct HopDataHeader {
    static constexpr size_t kSize = 6;
    static constexpr uint8_t kMagic[2] = {0xAE, 0xDB};
    static constexpr uint8_t kKindFirstFrame = 1;

    uint8_t flag = 0;
    uint8_t kind = 0;
    uint16_t length = 0; // bytes of payload after the header

    bool operator==(const HopDataHeader&) const = default;
};

// Writes the header's six bytes.
void encodeHopDataHeader(const HopDataHeader& header, std::span<uint8_t, HopDataHeader::kSize> out);

struct HopDataHeaderView {
    enum class Status {
        Header,    // six bytes with flag 0 and the magic: `header` holds them
        NeedMore,  // fewer than six bytes, and those present fit a header
        NotHeader, // the flag is not 0 or the magic differs
    } status = Status::NeedMore;
    HopDataHeader header;
};

// Reads a header from the front of `bytes` (a stream's first bytes or one datagram).
HopDataHeaderView decodeHopDataHeader(std::span<const uint8_t> bytes);

} // namespace kvproxy
