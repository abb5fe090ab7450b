#include "protocol/IcmpEcho.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "lwip/RawPacketView.h"

namespace kvproxy {

namespace {

constexpr size_t kIcmpHeadBytes = 4; // type, code, checksum

} // namespace

std::optional<uint32_t> echoRequestDestination(const uint8_t* packet, size_t size)
{
    if (packet == nullptr || size > 0xFFFF) {
        return std::nullopt;
    }
    std::string reason;
    const std::optional<RawPacketView> view = readRawPacket(packet, static_cast<uint32_t>(size), reason);
    if (!view || view->fragment || view->totalLength < view->headerLength + kIcmpHeadBytes) {
        return std::nullopt;
    }
    if (packet[view->headerLength] != kIcmpEchoRequest) {
        return std::nullopt;
    }
    return ntohl(view->destination);
}

void packetToEchoReply(uint8_t* packet, size_t size)
{
    const size_t ihl = static_cast<size_t>(packet[0] & 0x0F) * 4;
    packet[ihl] = kIcmpEchoReply;
    uint8_t source[4];
    std::memcpy(source, packet + 12, 4);
    std::memmove(packet + 12, packet + 16, 4);
    std::memcpy(packet + 16, source, 4);
    recalcIpChecksums(packet, static_cast<uint32_t>(size));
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
