/*
 * Converts the hop data header to and from its six bytes without keeping state.
 */
#include "multi_hop_session/HopDataHeader.h"

namespace kvproxy {

void encodeHopDataHeader(const HopDataHeader& header, std::span<uint8_t, HopDataHeader::kSize> out)
{
    out[0] = header.flag;
    out[1] = HopDataHeader::kMagic[0];
    out[2] = HopDataHeader::kMagic[1];
    out[3] = header.kind;
    // High byte first: a length of 300 (0x012C) is written as 01 2C, and decoding gives 1 * 256 +
    // 44 again.
    out[4] = static_cast<uint8_t>(header.length >> 8);
    out[5] = static_cast<uint8_t>(header.length & 0xFF);
}

HopDataHeaderView decodeHopDataHeader(std::span<const uint8_t> bytes)
{
    HopDataHeaderView view;
    // Judged byte by byte on what is present, so a stream's first byte already tells a stranger.
    const uint8_t expected[3] = {0, HopDataHeader::kMagic[0], HopDataHeader::kMagic[1]};
    // The bytes 00 AE pass and need more, while a first byte of 16 is rejected alone. Empty input
    // passes too and ends as NeedMore.
    for (size_t i = 0; i < 3 && i < bytes.size(); ++i) {
        if (bytes[i] != expected[i]) {
            view.status = HopDataHeaderView::Status::NotHeader;
            return view;
        }
    }
    // Checked before bytes 3 to 5 are read, which may not be there yet.
    if (bytes.size() < HopDataHeader::kSize) {
        return view;
    }
    view.status = HopDataHeaderView::Status::Header;
    view.header.flag = bytes[0];
    view.header.kind = bytes[3];
    view.header.length = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    return view;
}

} // namespace kvproxy
