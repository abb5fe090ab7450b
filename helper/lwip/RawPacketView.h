// Reading one IPv4 packet as the tun device delivered it, without the stack: addresses, ports
// and where the transport payload lies. Every length in the headers is checked against the bytes
// actually given, so a hostile packet cannot make a reader step outside them. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kvproxy {

struct RawPacketView {
    uint8_t protocol = 0;
    uint32_t source = 0;      // network byte order
    uint32_t destination = 0; // network byte order
    uint16_t sourcePort = 0;
    uint16_t destinationPort = 0;
    uint32_t headerLength = 0;  // IP header
    uint32_t totalLength = 0;   // from the IP header; never beyond the given bytes
    uint32_t payloadOffset = 0; // transport payload, from the packet's start
    uint32_t payloadLength = 0;
    bool fragment = false; // a fragment: no transport header can be read
};

// The view, or nullopt with `reason` set when the bytes are no IPv4 packet whose lengths fit.
std::optional<RawPacketView> readRawPacket(const uint8_t* packet, uint32_t length, std::string& reason);

// Recomputes in place the IP header checksum of an IPv4 packet and, when it is whole (not a
// fragment), its UDP, TCP or ICMP checksum. False, with nothing changed, when the packet cannot
// be read.
bool recalcIpChecksums(uint8_t* packet, uint32_t length);

} // namespace kvproxy
