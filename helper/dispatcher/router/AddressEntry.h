// One entry of a rule's "dip"/"sip" list that is not a geoip code: an IPv4 address, an IPv4
// network ("a.b.c.d/n" or "a.b.c.d:m.m.m.m"), or an IPv6 address or network. Pure parser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dispatcher {

struct AddressEntry {
    enum Kind { Ipv4, Ipv6 };
    Kind kind = Ipv4;
    uint32_t address = 0;      // IPv4, host order, host bits cleared
    uint8_t prefixLength = 32; // 32 (128 for IPv6) for a single address
};

// False with a reason for anything that is not one of the forms above: a bad address, a prefix
// length above 32 (128) or not all digits, a dotted mask that is not contiguous.
bool parseAddressEntry(std::string_view text, AddressEntry& entry, std::string& error);

} // namespace dispatcher
