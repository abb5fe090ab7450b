// DNS messages for divert-policy tests, written byte by byte after RFC 1035 (independent of the
// engine's codec): a query for one name, and a response whose answers point back at the question
// name with a compression pointer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvtest {

using DnsBytes = std::vector<uint8_t>;

inline void putU16(DnsBytes& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

inline void putName(DnsBytes& out, const std::string& name)
{
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos) {
            dot = name.size();
        }
        out.push_back(static_cast<uint8_t>(dot - start));
        out.insert(out.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    out.push_back(0);
}

inline DnsBytes dnsHeader(uint16_t flags, uint16_t questions, uint16_t answers)
{
    DnsBytes out;
    putU16(out, 0x1234);
    putU16(out, flags);
    putU16(out, questions);
    putU16(out, answers);
    putU16(out, 0);
    putU16(out, 0);
    return out;
}

inline DnsBytes dnsQuery(const std::string& name)
{
    DnsBytes out = dnsHeader(0x0100, 1, 0);
    putName(out, name);
    putU16(out, 1); // A
    putU16(out, 1); // IN
    return out;
}

// One A record (TTL 60) per address, each given as its four bytes.
inline DnsBytes dnsResponse(const std::string& name, const std::vector<std::vector<uint8_t>>& addresses)
{
    DnsBytes out = dnsHeader(0x8180, 1, static_cast<uint16_t>(addresses.size()));
    putName(out, name);
    putU16(out, 1);
    putU16(out, 1);
    for (const auto& address : addresses) {
        putU16(out, 0xC00C); // the question's name
        putU16(out, 1);
        putU16(out, 1);
        putU16(out, 0);
        putU16(out, 60);
        putU16(out, static_cast<uint16_t>(address.size()));
        out.insert(out.end(), address.begin(), address.end());
    }
    return out;
}

} // namespace kvtest
