// Family-neutral address operations: parsing, conversion and netmask arithmetic dispatched on
// the version.
#include "common/ip/IpAddr.h"

#include <arpa/inet.h>

namespace kvproxy::IP {

// Only the member of the chosen family is set; the other keeps its zero default, so check the
// version before reading ipv4Value or ipv6Value.
Addr Addr::fromIPv4(uint32_t hostOrder)
{
    Addr out;
    out.m_version = V4;
    out.m_v4 = hostOrder;
    return out;
}

Addr Addr::fromIPv6(const IPv6::Addr& value)
{
    Addr out;
    out.m_version = V6;
    out.m_v6 = value;
    return out;
}

const char* Addr::versionWord(Version version)
{
    switch (version) {
    case V4:
        return "v4";
    case V6:
        return "v6";
    default:
        return "";
    }
}

Addr Addr::fromString(const std::string& text, const char* title, Version required)
{
    Addr out;
    IPv6::Addr v6;
    if (IPv6::Addr::tryParse(text, v6)) {
        out = fromIPv6(v6);
    } else if (std::optional<uint32_t> v4 = IPv4::readAddress(text)) {
        out = fromIPv4(*v4);
    } else {
        throw ip_exception(formatParseError(text, title, "", std::make_error_code(std::errc::invalid_argument)));
    }
    // Checked after parsing, so a valid address of the other family is told apart from malformed
    // text: "::1" with V4 required gives "error parsing IPv4 address '::1' : wrong IP version".
    if (required != UNSPEC && required != out.m_version) {
        throw ip_exception(formatAddressError(text, title, versionWord(required), "wrong IP version"));
    }
    return out;
}

Addr Addr::fromAsioAddress(const boost::asio::ip::address& address)
{
    if (address.is_v4()) {
        return fromIPv4(address.to_v4().to_uint());
    }
    if (address.is_v6()) {
        const boost::asio::ip::address_v6 v6 = address.to_v6();
        const auto bytes = v6.to_bytes();
        return fromIPv6(IPv6::Addr::fromBytes(bytes.data(), static_cast<uint32_t>(v6.scope_id())));
    }
    throw ip_exception("address unspecified");
}

boost::asio::ip::address Addr::toAsioAddress() const
{
    switch (m_version) {
    case V4:
        return boost::asio::ip::address_v4(m_v4);
    case V6: {
        boost::asio::ip::address_v6::bytes_type bytes;
        m_v6.toBytes(bytes.data());
        return boost::asio::ip::address_v6(bytes, m_v6.m_scopeId);
    }
    // An address without a version has no Boost counterpart, so this throws where toString gives
    // "UNSPEC".
    default:
        throw ip_exception("address unspecified");
    }
}

std::string Addr::toString() const
{
    switch (m_version) {
    case V4: {
        in_addr a{htonl(m_v4)};
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &a, text, sizeof text);
        return text;
    }
    case V6:
        return m_v6.toString();
    default:
        return "UNSPEC";
    }
}

Addr Addr::netmaskFromPrefixLen(Version version, unsigned prefixLen)
{
    switch (version) {
    case V4:
        return fromIPv4(IPv4::Addr::netmaskFromPrefixLen(prefixLen));
    case V6:
        return fromIPv6(IPv6::Addr::netmaskFromPrefixLen(prefixLen));
    default:
        throw ip_exception("address unspecified");
    }
}

Addr Addr::fullNetmask(Version version)
{
    // UNSPEC also passes 32, but netmaskFromPrefixLen then throws for the missing version.
    return netmaskFromPrefixLen(version, version == V6 ? 128 : 32);
}

// Two addresses without a version count as consistent, so callers still have to handle UNSPEC, as
// network does in its default case.
void Addr::verifyVersionConsistency(const Addr& a, const Addr& b)
{
    if (a.m_version != b.m_version) {
        throw ip_exception("version inconsistency");
    }
}

unsigned Addr::prefixLen() const
{
    switch (m_version) {
    case V4:
        return IPv4::Addr::prefixLen(m_v4);
    case V6:
        return m_v6.prefixLen();
    default:
        throw ip_exception("address unspecified");
    }
}

Addr Addr::network(const Addr& netmask) const
{
    // Must come first: with mixed families the switch would read the netmask's unused member,
    // which is zero, and return a zero network.
    verifyVersionConsistency(*this, netmask);
    switch (m_version) {
    case V4:
        return fromIPv4(m_v4 & netmask.m_v4);
    case V6: {
        // operator& keeps this address's scope id, not the netmask's.
        return fromIPv6(m_v6 & netmask.m_v6);
    }
    default:
        throw ip_exception("address unspecified");
    }
}

// Checks the version and converts nothing; an IPv4-mapped IPv6 address throws too. The reference
// is to this object, so it must not outlive it.
const Addr& Addr::toIPv4() const
{
    if (m_version != V4) {
        throw ip_exception("address is not IPv4");
    }
    return *this;
}

const Addr& Addr::toIPv6() const
{
    if (m_version != V6) {
        throw ip_exception("address is not IPv6");
    }
    return *this;
}

bool Addr::operator==(const Addr& other) const
{
    if (m_version != other.m_version) {
        return false;
    }
    switch (m_version) {
    case V4:
        return m_v4 == other.m_v4;
    case V6:
        // The scope id is part of the identity: fe80::1 in scope 1 and in scope 2 are different
        // addresses, and AddrList::addUnique keeps both.
        return m_v6.m_words == other.m_v6.m_words && m_v6.m_scopeId == other.m_v6.m_scopeId;
    default:
        // Two addresses without a version are equal.
        return true;
    }
}

} // namespace kvproxy::IP
