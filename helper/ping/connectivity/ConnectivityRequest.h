// The request that starts a connectivity detection (PingManager::startPing): which ports of which
// node to probe, and over which protocol. Written by the control sessions' port probes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace proxyPing {

// One entry of "destAddress".
struct ConnectivityTarget {
    std::string ip;
    // "tcp" or "udp".
    std::string protocol;
    std::vector<uint16_t> ports;
    // Written only when set.
    std::optional<bool> isPublic;
};

// {"type":"connectivity","destAddress":[{"ip":..,"protocol":..,"ports":[..][,"isPublic":..]}, ..]}
std::string connectivityRequest(const std::vector<ConnectivityTarget>& targets);

} // namespace proxyPing
