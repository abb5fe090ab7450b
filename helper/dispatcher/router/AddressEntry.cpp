// Address entry parsing (RFC 4632 prefix notation, or a dotted netmask).
#include "dispatcher/router/AddressEntry.h"

#include <arpa/inet.h>

#include <vector>

#include "common/AddressText.h"
#include "common/DecimalText.h"
#include "common/StringUtils.h"
#include "common/ip/IPv4Addr.h"

namespace dispatcher {
namespace {

// Parses an address entry by trying its shapes in turn: text with a slash is a network with a
// prefix length, then comes a plain IPv6 address, then an IPv4 address with a dotted mask, then a
// bare IPv4 address. The order matters because a colon occurs in IPv6 text as well as before a
// dotted mask. The IPv4 shapes all end in finishIpv4, while the IPv6 shapes record just the kind
// and prefix length.
bool parseIpv4(const std::string& text, uint32_t& address)
{
    const std::optional<uint32_t> parsed = kvproxy::IPv4::readAddress(text);
    address = parsed.value_or(0);
    return parsed.has_value();
}

bool isIpv6(const std::string& text)
{
    in6_addr parsed{};
    return inet_pton(AF_INET6, text.c_str(), &parsed) == 1;
}

// Digits must run to the end of the text, so "24x" is refused as not a number, while "33" under a
// limit of 32 is refused as too long.
bool parsePrefixLength(const std::string& text, uint32_t limit, uint32_t& prefixLength, std::string& error)
{
    const kvproxy::DecimalRead number = kvproxy::readDecimal(text, UINT32_MAX, false);
    if (number.digits == 0 || number.end != text.size()) {
        error = "prefix length is not a number";
        return false;
    }
    if (number.saturated || number.magnitude > limit) {
        error = "prefix length above " + std::to_string(limit);
        return false;
    }
    prefixLength = static_cast<uint32_t>(number.magnitude);
    return true;
}

// A netmask is contiguous when its inverse plus one is a power of two.
bool maskToPrefix(uint32_t mask, uint32_t& prefixLength)
{
    const uint32_t inverse = ~mask;
    if ((inverse & (inverse + 1)) != 0) {
        return false;
    }
    prefixLength = static_cast<uint32_t>(__builtin_popcount(mask));
    return true;
}

bool finishIpv4(const std::string& address, uint32_t prefixLength, AddressEntry& entry, std::string& error)
{
    // A failed read still sets entry.address to 0, so the entry means something only when true is
    // returned.
    if (!parseIpv4(address, entry.address)) {
        error = "not an IPv4 address";
        return false;
    }
    entry.kind = AddressEntry::Ipv4;
    entry.prefixLength = static_cast<uint8_t>(prefixLength);
    entry.address &= kvproxy::prefixLenToNetmask(static_cast<int>(prefixLength));
    return true;
}

} // namespace

bool parseAddressEntry(std::string_view text, AddressEntry& entry, std::string& error)
{
    std::string whole(text);
    kvproxy::trim(whole);
    if (whole.find('/') != std::string::npos) {
        const std::vector<std::string> pieces = kvproxy::splitString(whole, "/");
        if (pieces.size() != 2) {
            error = "malformed network";
            return false;
        }
        uint32_t prefixLength = 0;
        if (isIpv6(pieces[0])) {
            if (!parsePrefixLength(pieces[1], 128, prefixLength, error)) {
                return false;
            }
            entry.kind = AddressEntry::Ipv6;
            entry.prefixLength = static_cast<uint8_t>(prefixLength);
            return true;
        }
        return parsePrefixLength(pieces[1], 32, prefixLength, error) &&
               finishIpv4(pieces[0], prefixLength, entry, error);
    }
    if (isIpv6(whole)) {
        entry.kind = AddressEntry::Ipv6;
        entry.prefixLength = 128;
        return true;
    }
    if (whole.find(':') != std::string::npos) {
        const std::vector<std::string> pieces = kvproxy::splitString(whole, ":");
        uint32_t mask = 0;
        uint32_t prefixLength = 0;
        if (pieces.size() != 2 || !parseIpv4(pieces[1], mask)) {
            error = "malformed network";
            return false;
        }
        if (!maskToPrefix(mask, prefixLength)) {
            error = "netmask is not contiguous";
            return false;
        }
        return finishIpv4(pieces[0], prefixLength, entry, error);
    }
    return finishIpv4(whole, 32, entry, error);
}

} // namespace dispatcher
