#include "protocol/IcmpEcho.h"

#include <cstring>

#include "lwip/inet_chksum.h"

namespace kvproxy {

namespace {

constexpr size_t kIpv4MinHeader = 20;
constexpr size_t kIcmpHeadBytes = 4; // type, code, checksum

size_t headerLength(const uint8_t* packet)
{
    return static_cast<size_t>(packet[0] & 0x0F) * 4;
}

void storeChecksum(uint8_t* at, const uint8_t* from, size_t length)
{
    at[0] = 0;
    at[1] = 0;
    const u16_t sum = inet_chksum(from, static_cast<u16_t>(length)); // already in network order
    std::memcpy(at, &sum, sizeof(sum));
}

} // namespace

std::optional<uint32_t> echoRequestDestination(const uint8_t* packet, size_t size)
{
    if (packet == nullptr || size < kIpv4MinHeader) {
        return std::nullopt;
    }
    const size_t ihl = headerLength(packet);
    if (ihl < kIpv4MinHeader || size < ihl + kIcmpHeadBytes || size > 0xFFFF) {
        return std::nullopt;
    }
    if (packet[ihl] != kIcmpEchoRequest) {
        return std::nullopt;
    }
    return (static_cast<uint32_t>(packet[16]) << 24) | (static_cast<uint32_t>(packet[17]) << 16) |
           (static_cast<uint32_t>(packet[18]) << 8) | packet[19];
}

void packetToEchoReply(uint8_t* packet, size_t size)
{
    const size_t ihl = headerLength(packet);
    packet[ihl] = kIcmpEchoReply;
    uint8_t source[4];
    std::memcpy(source, packet + 12, 4);
    std::memmove(packet + 12, packet + 16, 4);
    std::memcpy(packet + 16, source, 4);
    storeChecksum(packet + ihl + 2, packet + ihl, size - ihl);
    storeChecksum(packet + 10, packet, ihl);
}

void messageToEchoReply(uint8_t* message, size_t size)
{
    if (message == nullptr || size < kIcmpHeadBytes) {
        return;
    }
    message[0] = kIcmpEchoReply;
    // The type sits in the high byte of the first 16-bit word: 8 -> 0 lowers the sum by 0x0800,
    // so the stored (complemented) checksum rises by as much, end-around carry included.
    uint32_t checksum = (static_cast<uint32_t>(message[2]) << 8) | message[3];
    checksum += 0x0800;
    checksum = (checksum & 0xFFFF) + (checksum >> 16);
    message[2] = static_cast<uint8_t>(checksum >> 8);
    message[3] = static_cast<uint8_t>(checksum);
}

} // namespace kvproxy
