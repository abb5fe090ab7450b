// IPv4 addresses as host-order 32-bit numbers (first dotted number = most significant byte): the
// engine-wide text parser and the netmask/prefix-length arithmetic of interface and route settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/ip/IpErrors.h"

namespace kvproxy::IPv4 {

// The engine's one IPv4 text reader: a dotted quad of four decimal numbers from 0 to 255, without
// leading zeros, signs or blanks (the text inet_pton takes), to a host-order number. Nothing for
// any other text.
std::optional<uint32_t> readAddress(std::string_view text);

// Dotted-quad text to a host-order number; throws ipv4_exception naming the text and title.
uint32_t parseAddress(const std::string& text, const char* title = nullptr);

class Addr {
public:
    // parseAddress without a title.
    static uint32_t fromString(const std::string& text);
    // The top `prefixLen` bits set; above 32 throws ipv4_exception "bad prefix len".
    static uint32_t netmaskFromPrefixLen(unsigned prefixLen);
    // The n for which `netmask` is the top-n-bits mask; any other value throws "malformed netmask".
    static unsigned prefixLen(uint32_t netmask);
    // Same, returning -1 instead of throwing for a non-contiguous mask.
    static int prefixLenOrNegative(uint32_t netmask);
};

} // namespace kvproxy::IPv4
