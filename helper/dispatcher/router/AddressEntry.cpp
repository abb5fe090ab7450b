// Address entry parsing with inet_pton (RFC 4632 prefix notation, or a dotted netmask).
#include "dispatcher/router/AddressEntry.h"

#include <arpa/inet.h>

#include <vector>

#include "dispatcher/router/TextSplit.h"

namespace dispatcher {
namespace {

bool parseIpv4(const std::string& text, uint32_t& address)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) {
        return false;
    }
    address = ntohl(parsed.s_addr);
    return true;
}

bool isIpv6(const std::string& text)
{
    in6_addr parsed{};
    return inet_pton(AF_INET6, text.c_str(), &parsed) == 1;
}

bool parsePrefixLength(const std::string& text, uint32_t limit, uint32_t& prefixLength, std::string& error)
{
    if (text.find_first_not_of("0123456789") != std::string::npos || !leadingDecimal(text, prefixLength)) {
        error = "prefix length is not a number";
        return false;
    }
    if (prefixLength > limit) {
        error = "prefix length above " + std::to_string(limit);
        return false;
    }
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
    if (!parseIpv4(address, entry.address)) {
        error = "not an IPv4 address";
        return false;
    }
    entry.kind = AddressEntry::Ipv4;
    entry.prefixLength = static_cast<uint8_t>(prefixLength);
    entry.address &= netmaskOf(prefixLength);
    return true;
}

} // namespace

bool parseAddressEntry(std::string_view text, AddressEntry& entry, std::string& error)
{
    const std::string whole = trimBlanks(text);
    if (whole.find('/') != std::string::npos) {
        const std::vector<std::string> pieces = splitTrimmed(whole, "/");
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
        const std::vector<std::string> pieces = splitTrimmed(whole, ":");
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
