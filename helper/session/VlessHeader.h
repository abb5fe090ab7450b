// The VLESS tunnel's request and response headers (the published protocol, version 0, command TCP,
// no addons) and the user id text they carry. Pure functions over bytes: no I/O, no logging.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "session/prot/vless.h"

namespace kvproxy::vless {

using UserId = std::array<uint8_t, kUserIdSize>;

// The 16 bytes of a user id in the dashed 8-4-4-4-12 form, read two hex digits per byte, high digit
// first; a character that is no hex digit counts as 0. Any other text gives 16 zero bytes.
UserId parseUserId(std::string_view text);

// The destination a request names: a host name when it is not empty, else the address.
struct RequestTarget {
    uint16_t port = 0; // host order
    std::string_view hostName;
    bool ipv6 = false;
    std::array<uint8_t, 16> address{}; // network order; the first 4 for IPv4
};

// Writes the request at the front of `out` and returns its size (26 bytes for IPv4, 38 for IPv6,
// 23 + n for a host name of n bytes). None when it does not fit or the host name is longer than
// 255 bytes (its length is one byte; a longer name cannot be named at all).
std::optional<size_t> writeRequest(const UserId& user, const RequestTarget& target, std::span<uint8_t> out);

// The response at the front of the stream.
struct ResponseView {
    enum class Status {
        Accepted, // version and no addons: `size` bytes are the header, the rest is stream data
        Refused,  // another version, or addons (which this tunnel does not speak)
        NeedMore, // fewer than 2 bytes so far
    } status = Status::NeedMore;
    size_t size = 0;
};
ResponseView readResponse(std::span<const uint8_t> stream, uint8_t version = kVersion);

} // namespace kvproxy::vless
