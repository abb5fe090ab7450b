// IPv6 addresses as 128-bit numbers (four host-order 32-bit words, least significant first) with a
// scope id, their text parsing with a "%zone" suffix and their netmask arithmetic.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/ip/IpErrors.h"

namespace kvproxy::IPv6 {

class Addr {
public:
    Addr() = default;

    // Parses the text (with an optional "%zone"); throws ipv6_exception naming text and title.
    static Addr fromString(const std::string& text, const char* title = nullptr);
    // Same without throwing: false when the text is not an IPv6 address.
    static bool tryParse(const std::string& text, Addr& out);

    static Addr fromBytes(const uint8_t bytes[16], uint32_t scopeId);
    void toBytes(uint8_t bytes[16]) const;

    // The top `prefixLen` bits set (scope id 0); above 128 throws ipv6_exception "bad prefix len".
    static Addr netmaskFromPrefixLen(unsigned prefixLen);
    // Prefix length of this netmask; a non-contiguous mask throws ipv6_exception "malformed netmask".
    unsigned prefixLen() const;

    Addr operator&(const Addr& mask) const;
    bool isZero() const;
    std::string toString() const;

    // Word 0 holds the last four bytes of the written address.
    std::array<uint32_t, 4> m_words{};
    uint32_t m_scopeId = 0;
};

} // namespace kvproxy::IPv6
