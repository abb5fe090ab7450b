// IPv6 text parsing (RFC 4007 zone suffix) and netmask arithmetic.
#include "common/ip/IPv6Addr.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <limits>

#include "common/DecimalText.h"
#include "common/ip/IPv4Addr.h"

namespace kvproxy::IPv6 {

namespace {

// Zone names apply to scoped addresses only (RFC 4007 section 6): link-local unicast fe80::/10 and
// link-local multicast ffx2::/16. Any other address takes the zone as a number.
bool isLinkScoped(const uint8_t bytes[16])
{
    // The mask 0xc0 keeps the top two bits of the second byte, so fe80 to febf match and fec0 does
    // not.
    const bool linkLocalUnicast = bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
    // The low four bits of the second byte are the multicast scope: ff02 and ff12 match, ff05 does
    // not.
    const bool linkLocalMulticast = bytes[0] == 0xff && (bytes[1] & 0x0f) == 0x02;
    return linkLocalUnicast || linkLocalMulticast;
}

bool parseScopeNumber(const std::string& zone, uint32_t& out)
{
    const std::optional<uint64_t> value = parseUnsignedDecimal(zone, std::numeric_limits<uint32_t>::max());
    if (!value) {
        return false;
    }
    out = static_cast<uint32_t>(*value);
    return true;
}

} // namespace

// Writes `out` only on success. The zone is cut off first because inet_pton does not accept one.
bool Addr::tryParse(const std::string& text, Addr& out)
{
    std::string address = text;
    std::string zone;
    bool hasZone = false;
    const size_t percent = text.find('%');
    // A '%' at position 64 or later is left in the text, which inet_pton then refuses.
    if (percent != std::string::npos && percent < 64) {
        address = text.substr(0, percent);
        zone = text.substr(percent + 1);
        hasZone = true;
    }
    uint8_t bytes[16];
    if (inet_pton(AF_INET6, address.c_str(), bytes) != 1) {
        return false;
    }
    uint32_t scopeId = 0;
    if (hasZone) {
        unsigned index = 0;
        if (isLinkScoped(bytes)) {
            index = if_nametoindex(zone.c_str());
        }
        // Index 0 means no such interface, and the zone is then read as a number: "fe80::1%3" gets
        // scope 3 unless an interface is named "3". An unknown name fails there, as does
        // "2001:db8::1%eth0", whose address is not link-scoped.
        if (index != 0) {
            scopeId = index;
        } else if (!parseScopeNumber(zone, scopeId)) {
            return false;
        }
    }
    out = fromBytes(bytes, scopeId);
    return true;
}

Addr Addr::fromString(const std::string& text, const char* title)
{
    Addr out;
    if (!tryParse(text, out)) {
        throw ipv6_exception(
            IP::formatParseError(text, title, "v6", std::make_error_code(std::errc::invalid_argument)));
    }
    return out;
}

Addr Addr::fromBytes(const uint8_t bytes[16], uint32_t scopeId)
{
    Addr out;
    for (int word = 0; word < 4; ++word) {
        // Word 3 takes bytes 0 to 3 and word 0 takes bytes 12 to 15: 2001:db8::1 has 0x20010db8 in
        // word 3 and 1 in word 0. The shifts give the same result on any host byte order.
        const uint8_t* b = bytes + (3 - word) * 4;
        out.m_words[word] = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    }
    out.m_scopeId = scopeId;
    return out;
}

// The inverse of fromBytes, except that the scope id has no place in the 16 bytes and must be
// carried separately.
void Addr::toBytes(uint8_t bytes[16]) const
{
    for (int word = 0; word < 4; ++word) {
        uint8_t* b = bytes + (3 - word) * 4;
        const uint32_t w = m_words[word];
        b[0] = static_cast<uint8_t>(w >> 24);
        b[1] = static_cast<uint8_t>(w >> 16);
        b[2] = static_cast<uint8_t>(w >> 8);
        b[3] = static_cast<uint8_t>(w);
    }
}

Addr Addr::netmaskFromPrefixLen(unsigned prefixLen)
{
    if (prefixLen > 128) {
        throw ipv6_exception("bad prefix len");
    }
    Addr out;
    // Fills from the most significant word down: 48 gives 32 bits to word 3, 16 to word 2
    // (0xffff0000) and none to the rest.
    for (int word = 3; word >= 0; --word) {
        const unsigned bits = prefixLen > 32 ? 32 : prefixLen;
        out.m_words[word] = IPv4::Addr::netmaskFromPrefixLen(bits);
        prefixLen -= bits;
    }
    return out;
}

unsigned Addr::prefixLen() const
{
    int word = 3;
    while (word >= 0 && m_words[word] == 0xffffffffu) {
        --word;
    }
    // All four words are full; returning here also keeps index -1 from being read below.
    if (word < 0) {
        return 128;
    }
    // Below the first word that is not full, a set bit would follow a gap in the mask.
    for (int lower = word - 1; lower >= 0; --lower) {
        if (m_words[lower] != 0) {
            throw ipv6_exception("malformed netmask");
        }
    }
    const int partial = IPv4::Addr::prefixLenOrNegative(m_words[word]);
    if (partial < 0) {
        throw ipv6_exception("malformed netmask");
    }
    // For a 48-bit mask the scan stops at word 2 with partial 16, giving 32 * 1 + 16 = 48. An
    // all-zero mask stops at word 3 with partial 0.
    return static_cast<unsigned>(32 * (3 - word) + partial);
}

Addr Addr::operator&(const Addr& mask) const
{
    // Starting from a copy keeps this address's scope id; the mask's is ignored.
    Addr out = *this;
    for (int word = 0; word < 4; ++word) {
        out.m_words[word] &= mask.m_words[word];
    }
    return out;
}

// Looks at the address words only, so "::" with a scope id is still zero.
bool Addr::isZero() const
{
    return m_words[0] == 0 && m_words[1] == 0 && m_words[2] == 0 && m_words[3] == 0;
}

// The scope id is not written, so parsing the result again yields scope 0.
std::string Addr::toString() const
{
    uint8_t bytes[16];
    toBytes(bytes);
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, bytes, text, sizeof text);
    return text;
}

} // namespace kvproxy::IPv6
