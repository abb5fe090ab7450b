// ICMP echo messages (RFC 792) as the engine's probes write and read them: the 8-byte header
// (type, code, checksum, identifier, sequence; big-endian) and the payload. Pure functions: bytes
// in, bytes or a reason out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kvproxy::echo {

inline constexpr uint8_t kEchoReply = 0;
inline constexpr uint8_t kEchoRequest = 8;
inline constexpr size_t kHeaderSize = 8;

// An echo request: header with the Internet checksum (RFC 1071) over header and payload.
std::vector<uint8_t> echoRequest(uint16_t identifier, uint16_t sequence, std::string_view payload);
// The checksum field of a message of `size` bytes whose checksum field is still 0, written in
// place (big-endian).
void writeChecksum(uint8_t* message, size_t size);

struct EchoMessage {
    uint8_t type = 0;
    uint8_t code = 0;
    uint16_t identifier = 0;
    uint16_t sequence = 0;
    std::string_view payload; // points into the bytes read
};

// Reads an ICMP message, after an IPv4 header when `ipHeader` (version 4, a header length of at
// least 20 bytes, all of it present). Nothing when the bytes are too short for the headers.
std::optional<EchoMessage> readEcho(const uint8_t* data, size_t size, bool ipHeader);

} // namespace kvproxy::echo
