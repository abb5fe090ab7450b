// The payload the engine's own ICMP pinger puts into its echo requests. The tun input recognises
// its own probes by it and sends them straight back out instead of accelerating them.
#pragma once

#include <array>
#include <cstdint>

namespace kvproxy {

inline constexpr std::array<uint8_t, 10> kIcmpProbeMarker = {'Q', 'u', 'i', 'l', 'l', 'P', 'r', 'o', 'b', 'e'};

} // namespace kvproxy
