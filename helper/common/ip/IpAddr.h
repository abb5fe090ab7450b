// One IP address of either family, the value type that interface, route and DNS settings pass
// around. Plain value, no state: callable from any thread.
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "common/ip/IPv4Addr.h"
#include "common/ip/IPv6Addr.h"
#include "common/ip/IpErrors.h"

namespace kvproxy::IP {

class Addr {
public:
    enum Version { UNSPEC = 0, V4 = 1, V6 = 2 };

    Addr() = default;
    static Addr fromIPv4(uint32_t hostOrder);
    static Addr fromIPv6(const IPv6::Addr& value);

    // IPv6 is tried first, then dotted IPv4. A required version other than UNSPEC that the text
    // does not have throws ip_exception "... : wrong IP version".
    static Addr fromString(const std::string& text, const char* title = nullptr, Version required = UNSPEC);
    static Addr fromAsioAddress(const boost::asio::ip::address& address);
    boost::asio::ip::address toAsioAddress() const;
    // Dotted IPv4, standard IPv6 text, "UNSPEC" without a version.
    std::string toString() const;

    static Addr netmaskFromPrefixLen(Version version, unsigned prefixLen);
    static Addr fullNetmask(Version version);
    static void verifyVersionConsistency(const Addr& a, const Addr& b);
    static const char* versionWord(Version version);

    unsigned prefixLen() const;
    Addr network(const Addr& netmask) const;
    const Addr& toIPv4() const;
    const Addr& toIPv6() const;

    Version version() const { return m_version; }
    bool isIPv4() const { return m_version == V4; }
    bool isIPv6() const { return m_version == V6; }
    bool defined() const { return m_version != UNSPEC; }
    uint32_t ipv4Value() const { return m_v4; }
    const IPv6::Addr& ipv6Value() const { return m_v6; }

    bool operator==(const Addr& other) const;
    bool operator!=(const Addr& other) const { return !(*this == other); }

private:
    Version m_version = UNSPEC;
    uint32_t m_v4 = 0;
    IPv6::Addr m_v6;
};

} // namespace kvproxy::IP
