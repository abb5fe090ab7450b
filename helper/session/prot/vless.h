// Wire layout of the published VLESS request and response headers as the VLESS tunnel uses them
// (version 0, no addons, command TCP). Constants only.
//
// Request: [version][user id: 16][addons length][command][port: 2, big-endian][address type]
//          [address: 4, 16, or length byte and host name]
// Response: [version][addons length][addons]
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvproxy::vless {

inline constexpr uint8_t kVersion = 0;
inline constexpr size_t kUserIdSize = 16;
inline constexpr uint8_t kCommandTcp = 1;
inline constexpr uint8_t kAddressIpv4 = 1;
inline constexpr uint8_t kAddressDomain = 2;
inline constexpr uint8_t kAddressIpv6 = 3;
inline constexpr size_t kRequestFixedSize = 22; // up to and including the address type
inline constexpr size_t kMaxHostName = 255;
inline constexpr size_t kResponseSize = 2;    // version and addons length, without addons
inline constexpr size_t kUserIdTextSize = 36; // 8-4-4-4-12
inline constexpr size_t kUserIdDashes[4] = {8, 13, 18, 23};

} // namespace kvproxy::vless
