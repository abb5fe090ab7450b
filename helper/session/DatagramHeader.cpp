/*
 * Turns datagram headers and DNS tags into bytes, reads headers back and plans how a payload is
 * split. The writers check the room first and leave the output untouched when it is too small. The
 * reader checks each length before it touches the bytes that length covers, and reports the first
 * check that fails. Nothing is kept between calls.
 */
#include "session/DatagramHeader.h"

#include <algorithm>
#include <cstring>

namespace kvproxy::relay {

std::optional<size_t> writeDatagramHeader(const DatagramHeader& header, std::span<uint8_t> out)
{
    const size_t size = datagramHeaderSize(header.address.ipv6);
    if (out.size() < size) {
        return std::nullopt;
    }
    out[0] = header.flags;
    // The length byte counts the two port bytes as well: 2 + 4 = 6 for IPv4, 2 + 16 = 18 for IPv6.
    out[1] = header.address.ipv6 ? kAddressLengthIpv6 : kAddressLengthIpv4;
    out[2] = header.group;
    out[3] = header.index;
    // The port goes out high byte first: 443 (0x01BB) is written as 01, then BB.
    out[kPortOffset] = static_cast<uint8_t>(header.address.port >> 8);
    out[kPortOffset + 1] = static_cast<uint8_t>(header.address.port);
    std::memcpy(out.data() + kAddressOffset, header.address.bytes.data(), header.address.ipv6 ? 16 : 4);
    return size;
}

size_t dnsTagSize(std::string_view tag)
{
    return 2 + std::min(tag.size(), kMaxDnsTag);
}

std::optional<size_t> writeDnsTag(std::string_view tag, std::span<uint8_t> out)
{
    const size_t length = std::min(tag.size(), kMaxDnsTag);
    if (out.size() < 2 + length) {
        return std::nullopt;
    }
    out[0] = kDnsTagType;
    // The cap above makes the length fit in this one byte.
    out[1] = static_cast<uint8_t>(length);
    std::memcpy(out.data() + 2, tag.data(), length);
    return 2 + length;
}

DatagramView readDatagramHeader(Bytes datagram)
{
    DatagramView view;
    // The view starts out as TooShort, so it can be returned as it is. Past this check the fixed
    // fields can be read.
    if (datagram.size() < kHeaderSizeIpv4) {
        return view;
    }
    if (static_cast<int8_t>(datagram[0]) > kMaxFlags) {
        view.status = DatagramView::Status::BadFlags;
        return view;
    }
    const uint8_t addressLength = datagram[1];
    if (addressLength != kAddressLengthIpv4 && addressLength != kAddressLengthIpv6) {
        view.status = DatagramView::Status::BadAddress;
        return view;
    }
    // The fixed part is 4 bytes, so the header is 4 + 6 = 10 or 4 + 18 = 22 bytes long.
    const size_t headerSize = kHeaderFixedSize + addressLength;
    if (datagram.size() < headerSize) {
        view.status = DatagramView::Status::ShortHeader;
        return view;
    }
    DatagramHeader& header = view.header;
    header.flags = datagram[0];
    header.group = datagram[2];
    header.index = datagram[3];
    header.address.ipv6 = addressLength == kAddressLengthIpv6;
    header.address.port = static_cast<uint16_t>(datagram[kPortOffset] << 8 | datagram[kPortOffset + 1]);
    // Less the two port bytes, which leaves 4 or 16 address bytes. For IPv4 the other 12 stay
    // zero.
    std::memcpy(header.address.bytes.data(), datagram.data() + kAddressOffset, addressLength - 2u);
    // The payload points into the caller's bytes, which must outlive the view.
    view.payload = datagram.subspan(headerSize);
    view.status = DatagramView::Status::Ok;
    return view;
}

std::optional<std::vector<FragmentPiece>> planFragments(size_t payloadSize, uint16_t mtu)
{
    if (mtu == 0) {
        return std::nullopt;
    }
    std::vector<FragmentPiece> pieces;
    // An empty payload also ends here, as one piece of length 0.
    if (payloadSize <= mtu) {
        pieces.push_back(FragmentPiece{0, 0, 0, payloadSize});
        return pieces;
    }
    // Rounds up: 3000 bytes at an MTU of 1400 give 4399 / 1400 = 3 pieces, at offsets 0, 1400 and
    // 2800, the last one 200 bytes long.
    const size_t count = (payloadSize + mtu - 1) / mtu;
    if (count > kMaxFragments) {
        return std::nullopt;
    }
    pieces.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t offset = i * mtu;
        const bool last = i + 1 == count;
        pieces.push_back(FragmentPiece{static_cast<uint8_t>(last ? kFlagFragment | kFlagLastFragment : kFlagFragment),
                                       static_cast<uint8_t>(i), offset, last ? payloadSize - offset : mtu});
    }
    return pieces;
}

} // namespace kvproxy::relay
