// The redirect-gateway flag word: whether and how the default route is moved into the tunnel.
#pragma once

#include <string>

#include "common/options/OptionList.h"

namespace kvproxy {

class RedirectGatewayFlags {
public:
    enum Flags : unsigned {
        ENABLE = 1 << 0,
        REROUTE_GW = 1 << 1,
        LOCAL = 1 << 2,
        AUTO_LOCAL = 1 << 3,
        DEF1 = 1 << 4,
        BYPASS_DHCP = 1 << 5,
        BYPASS_DNS = 1 << 6,
        BLOCK_LOCAL = 1 << 7,
        IPV4 = 1 << 8,
        IPV6 = 1 << 9,
    };

    RedirectGatewayFlags() = default;
    explicit RedirectGatewayFlags(const OptionList& options) { init(options); }

    // From "redirect-gateway" then "redirect-private" options; a later word wins.
    void init(const OptionList& options);
    unsigned flags() const { return m_flags; }
    bool redirectIpv4() const { return allSet(ENABLE | REROUTE_GW | IPV4); }
    bool redirectIpv6() const { return allSet(ENABLE | REROUTE_GW | IPV6); }

private:
    bool allSet(unsigned mask) const { return (m_flags & mask) == mask; }
    void addFlags(const OptionList& options, const char* name, bool redirectGateway);
    void addWord(const std::string& word);

    unsigned m_flags = IPV4;
};

} // namespace kvproxy
