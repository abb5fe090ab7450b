// The machine's default gateway per address family, read once from the configuration store
// before the tunnel's routes are built: exclude routes and the relay server's bypass route keep
// using it, outside the tunnel.
#pragma once

#include <string>

#include "common/ip/IpAddr.h"
#include "platform/store/ConfigStore.h"

namespace kvproxy {

struct MacGWInfo {
    struct Variant {
        Variant() = default;
        // Reads "State:/Network/Global/IPv4" or "…/IPv6". Throws ip_exception (titled
        // "MacGWInfo::Variant") when the router is not an address of that family.
        Variant(IP::Addr::Version version, platform::ConfigStore& store);

        bool defined() const { return !iface.empty() && router.defined(); }

        std::string iface; // the primary interface; empty when unknown or not a safe name
        IP::Addr router;   // unset when unknown
    };

    explicit MacGWInfo(platform::ConfigStore& store);

    Variant ipv4;
    Variant ipv6;
};

} // namespace kvproxy
