// Echo requests (RFC 792) turned into their echo replies in place, for the delay camouflage that
// answers pings itself: the whole-packet form of the tun path and the message-only form of an
// intercepted exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kvproxy {

constexpr uint8_t kIcmpEchoReply = 0;
constexpr uint8_t kIcmpEchoRequest = 8;

// The destination address (host byte order) of an unfragmented IPv4 packet whose lengths fit the
// bytes given and that carries an ICMP echo request with at least its first four ICMP bytes;
// nothing for any other packet (the protocol field is not checked: the caller routes by protocol).
std::optional<uint32_t> echoRequestDestination(const uint8_t* packet, size_t size);

// Makes the echo request packet its reply: type 0, source and destination swapped, the ICMP
// checksum summed again over the message (to the packet's total length: bytes behind it in the
// buffer are no part of it), then the IP header checksum. Every other field stays. Call only
// after echoRequestDestination accepted it.
void packetToEchoReply(uint8_t* packet, size_t size);

// Makes an ICMP echo request message (from its type byte on) its reply: type 0 and the checksum
// adjusted for that change alone (RFC 1624: + 0x0800 in one's complement). A message shorter than
// its 4-byte header is left as it is.
void messageToEchoReply(uint8_t* message, size_t size);

} // namespace kvproxy
