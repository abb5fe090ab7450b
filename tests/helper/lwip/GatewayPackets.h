// Hand-built IPv4 packets for the gateway's unit tests, fuzz seeds and benchmarks: UDP and ICMP
// echo requests with correct checksums. Header-only.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lwip/RawPacketView.h"

namespace kvtest {

// Builds raw IPv4 packets byte by byte and reads back TCP ones. The UDP, ICMP and TCP builders
// each lay out their transport part with a zero checksum and hand it to ipPacket, which prepends
// the 20-byte header and then has the checksums computed. Addresses travel in network byte order,
// as ipv4 returns them, while ports, sequence numbers and identifiers are host values that the
// builders split high byte first.
inline uint32_t ipv4(const char* text)
{
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr; // network byte order
}

// An IPv4 packet of `protocol` from source to destination around `transport`.
inline std::vector<uint8_t> ipPacket(uint8_t protocol, uint32_t source, uint32_t destination,
                                     const std::vector<uint8_t>& transport)
{
    // The vector starts zeroed, so fields not set below, such as identification, fragment offset
    // and checksum, stay 0.
    std::vector<uint8_t> packet(20 + transport.size());
    // Version 4 and a header of 5 words, 5 * 4 = 20 bytes: no options, which is why the transport
    // part starts at offset 20.
    packet[0] = 0x45;
    packet[2] = static_cast<uint8_t>(packet.size() >> 8);
    packet[3] = static_cast<uint8_t>(packet.size() & 0xFF);
    packet[8] = 64;
    packet[9] = protocol;
    // Copied as they are, because the addresses are already in network order; shifting them like
    // the length would reverse them on a little-endian host.
    std::memcpy(packet.data() + 12, &source, 4);
    std::memcpy(packet.data() + 16, &destination, 4);
    std::memcpy(packet.data() + 20, transport.data(), transport.size());
    // Must come last, since the checksums depend on the bytes written above.
    kvproxy::recalcIpChecksums(packet.data(), static_cast<uint32_t>(packet.size()));
    return packet;
}

inline std::vector<uint8_t> udpPacket(uint32_t source, uint16_t sourcePort, uint32_t destination,
                                      uint16_t destinationPort, const std::string& payload)
{
    std::vector<uint8_t> udp(8 + payload.size());
    udp[0] = static_cast<uint8_t>(sourcePort >> 8);
    udp[1] = static_cast<uint8_t>(sourcePort & 0xFF);
    udp[2] = static_cast<uint8_t>(destinationPort >> 8);
    udp[3] = static_cast<uint8_t>(destinationPort & 0xFF);
    // The UDP length counts its own 8-byte header: a 4-byte payload gives 12, stored as 0x00 0x0C.
    udp[4] = static_cast<uint8_t>(udp.size() >> 8);
    udp[5] = static_cast<uint8_t>(udp.size() & 0xFF);
    std::memcpy(udp.data() + 8, payload.data(), payload.size());
    return ipPacket(17, source, destination, udp);
}

// An ICMP echo request without its IP header; its checksum is left 0.
inline std::vector<uint8_t> echoMessage(uint16_t identifier, uint16_t sequence)
{
    return {8,
            0,
            0,
            0,
            static_cast<uint8_t>(identifier >> 8),
            static_cast<uint8_t>(identifier & 0xFF),
            static_cast<uint8_t>(sequence >> 8),
            static_cast<uint8_t>(sequence & 0xFF),
            'p',
            'i',
            'n',
            'g'};
}

inline std::vector<uint8_t> echoRequest(uint32_t source, uint32_t destination, uint16_t identifier, uint16_t sequence)
{
    return ipPacket(1, source, destination, echoMessage(identifier, sequence));
}

// Values are single bits, to be combined with |: kSyn | kAck is 0x12.
enum TcpFlag : uint8_t { kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10 };

// With the defaults this makes a bare 20-byte segment; otherwise `payload` must point to `length`
// readable bytes.
inline std::vector<uint8_t> tcpSegment(uint32_t source, uint16_t sourcePort, uint32_t destination,
                                       uint16_t destinationPort, uint32_t seq, uint32_t ack, uint8_t flags,
                                       const uint8_t* payload = nullptr, size_t length = 0, uint16_t window = 65535)
{
    std::vector<uint8_t> tcp(20 + length);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            // Shifts by 24, 16, 8, 0: 0x01020304 is stored as 01 02 03 04.
            tcp[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
        }
    };
    tcp[0] = static_cast<uint8_t>(sourcePort >> 8);
    tcp[1] = static_cast<uint8_t>(sourcePort & 0xFF);
    tcp[2] = static_cast<uint8_t>(destinationPort >> 8);
    tcp[3] = static_cast<uint8_t>(destinationPort & 0xFF);
    put32(4, seq);
    put32(8, ack);
    // The high nibble is the header length in words, 5 * 4 = 20 bytes, so the payload follows
    // directly.
    tcp[12] = 0x50;
    tcp[13] = flags;
    tcp[14] = static_cast<uint8_t>(window >> 8);
    tcp[15] = static_cast<uint8_t>(window & 0xFF);
    // Keeps the default null payload away from memcpy.
    if (length > 0) {
        std::memcpy(tcp.data() + 20, payload, length);
    }
    return ipPacket(6, source, destination, tcp);
}

// Sequence number and flags of a TCP segment the stack sent.
inline bool readTcp(const std::vector<uint8_t>& packet, uint32_t& seq, uint8_t& flags, uint16_t& destinationPort)
{
    std::string reason;
    const auto view = kvproxy::readRawPacket(packet.data(), static_cast<uint32_t>(packet.size()), reason);
    // On false the output parameters keep their old values.
    if (!view || view->protocol != 6) {
        return false;
    }
    // Uses the parsed header length, so IP options would not shift the TCP fields.
    const uint8_t* tcp = packet.data() + view->headerLength;
    seq = static_cast<uint32_t>(tcp[4] << 24 | tcp[5] << 16 | tcp[6] << 8 | tcp[7]);
    flags = tcp[13];
    destinationPort = view->destinationPort;
    return true;
}

// The ones' complement sum over the bytes, folded: 0xFFFF when a checksum inside them is right.
inline uint16_t onesSum(const uint8_t* data, size_t length, uint32_t sum = 0)
{
    for (size_t i = 0; i + 1 < length; i += 2) {
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    }
    if (length & 1U) {
        // An odd last byte counts as the high half of a word padded with zero.
        sum += static_cast<uint32_t>(data[length - 1] << 8);
    }
    // Repeats because a fold can carry again: 0x1FFFF becomes 0x10000, then 1.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(sum);
}

} // namespace kvtest
