/*
 * Parses an IPv4 packet into offsets and ports, and rewrites its checksums in place. readRawPacket
 * checks each length before it reads what lies behind it, and recalcIpChecksums calls it first, so
 * its writes rest on those same checks. The checksums are built in two steps: sum16 adds up 16-bit
 * words, over several ranges if needed, and fold turns the total into the field's value.
 */
#include "lwip/RawPacketView.h"

#include <cstring>

namespace kvproxy {

namespace {

constexpr uint8_t kIcmp = 1;
constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;

uint16_t read16(const uint8_t* at)
{
    return static_cast<uint16_t>((at[0] << 8) | at[1]);
}

// Adds big-endian words to a running sum. An odd last byte counts as the high half of a word: 01
// 02 03 gives 0x0102 + 0x0300 = 0x0402. So only the last range of a checksum may have an odd
// length.
uint32_t sum16(const uint8_t* data, uint32_t length, uint32_t sum)
{
    for (uint32_t i = 0; i + 1 < length; i += 2) {
        sum += read16(data + i);
    }
    if (length & 1U) {
        sum += static_cast<uint32_t>(data[length - 1]) << 8;
    }
    return sum;
}

uint16_t fold(uint32_t sum)
{
    // One pass can carry again: 0x1FFFF becomes 0x10000, then 1, and the result is 0xFFFE.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

void write16(uint8_t* at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value & 0xFF);
}

} // namespace

std::optional<RawPacketView> readRawPacket(const uint8_t* packet, uint32_t length, std::string& reason)
{
    if (packet == nullptr || length < 20) {
        reason = "shorter than an IPv4 header";
        return std::nullopt;
    }
    if ((packet[0] >> 4) != 4) {
        reason = "not IPv4";
        return std::nullopt;
    }
    RawPacketView view;
    // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
    view.headerLength = (packet[0] & 0x0FU) * 4U;
    view.totalLength = read16(packet + 2);
    if (view.headerLength < 20 || view.headerLength > length) {
        reason = "header length outside the packet";
        return std::nullopt;
    }
    // Bytes given beyond the total length are accepted but stay outside the payload.
    if (view.totalLength < view.headerLength || view.totalLength > length) {
        reason = "total length outside the packet";
        return std::nullopt;
    }
    view.protocol = packet[9];
    std::memcpy(&view.source, packet + 12, 4);
    std::memcpy(&view.destination, packet + 16, 4);
    // The mask leaves out the don't-fragment bit: 0x4000 is a whole packet, 0x2000 a first
    // fragment.
    view.fragment = (read16(packet + 6) & 0x3FFFU) != 0; // more-fragments flag or an offset
    const uint32_t rest = view.totalLength - view.headerLength;
    const uint8_t* transport = packet + view.headerLength;
    if (view.fragment) {
        return view; // ports and payload of a fragment are not readable here
    }
    switch (view.protocol) {
    case kUdp:
        if (rest < 8) {
            reason = "UDP header beyond the packet";
            return std::nullopt;
        }
        view.sourcePort = read16(transport);
        view.destinationPort = read16(transport + 2);
        view.payloadOffset = view.headerLength + 8;
        view.payloadLength = rest - 8;
        break;
    case kTcp: {
        if (rest < 20) {
            reason = "TCP header beyond the packet";
            return std::nullopt;
        }
        const uint32_t tcpHeader = (transport[12] >> 4) * 4U;
        if (tcpHeader < 20 || tcpHeader > rest) {
            reason = "TCP header length outside the packet";
            return std::nullopt;
        }
        view.sourcePort = read16(transport);
        view.destinationPort = read16(transport + 2);
        view.payloadOffset = view.headerLength + tcpHeader;
        view.payloadLength = rest - tcpHeader;
        break;
    }
    case kIcmp:
        view.payloadOffset = view.headerLength;
        view.payloadLength = rest;
        break;
    default:
        // An unknown protocol gets an empty payload at the packet's end, so offset plus length
        // still stays within it.
        view.payloadOffset = view.totalLength;
        view.payloadLength = 0;
        break;
    }
    return view;
}

bool recalcIpChecksums(uint8_t* packet, uint32_t length)
{
    std::string reason;
    const std::optional<RawPacketView> view = readRawPacket(packet, length, reason);
    if (!view) {
        return false;
    }
    // The field is part of the summed range, so it must be zero while the sum is taken.
    write16(packet + 10, 0);
    write16(packet + 10, fold(sum16(packet, view->headerLength, 0)));
    if (view->fragment) {
        return true; // the transport checksum covers bytes this fragment does not hold
    }
    uint8_t* transport = packet + view->headerLength;
    const uint32_t transportLength = view->totalLength - view->headerLength;
    uint32_t pseudo = 0;
    // The pseudo header: both addresses lie side by side from byte 12, and protocol and length are
    // added as plain numbers.
    pseudo = sum16(packet + 12, 8, pseudo);
    pseudo += view->protocol;
    pseudo += transportLength;
    switch (view->protocol) {
    case kUdp: {
        write16(transport + 6, 0);
        uint16_t sum = fold(sum16(transport, transportLength, pseudo));
        write16(transport + 6, sum == 0 ? 0xFFFF : sum); // 0 would mean "no checksum"
        return true;
    }
    case kTcp:
        write16(transport + 16, 0);
        write16(transport + 16, fold(sum16(transport, transportLength, pseudo)));
        return true;
    case kIcmp:
        // Too short to hold a checksum field; the IP header has been redone by now, so this still
        // counts as success.
        if (transportLength < 4) {
            return true;
        }
        write16(transport + 2, 0);
        // ICMP for IPv4 has no pseudo header, so its sum starts at 0.
        write16(transport + 2, fold(sum16(transport, transportLength, 0)));
        return true;
    default:
        return true;
    }
}

} // namespace kvproxy
