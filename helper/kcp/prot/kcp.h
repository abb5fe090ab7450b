// KCP segment wire layout: a 24-byte little-endian header, then `len` data bytes. Several segments
// may share one datagram. Constants only; the codec is KcpSegmentCodec.
#pragma once

#include <cstdint>

namespace kvproxy::kcpwire {

// Header field offsets.
constexpr uint32_t kOffConv = 0;
constexpr uint32_t kOffCmd = 4;
constexpr uint32_t kOffFrg = 5;
constexpr uint32_t kOffWnd = 6;
constexpr uint32_t kOffTs = 8;
constexpr uint32_t kOffSn = 12;
constexpr uint32_t kOffUna = 16;
constexpr uint32_t kOffLen = 20;
constexpr uint32_t kOverhead = 24;

// Commands. 85 and 86 carry the packet duplication count between the two ends of a relay tunnel;
// a plain KCP peer never sends them.
constexpr uint8_t kCmdPush = 81;
constexpr uint8_t kCmdAck = 82;
constexpr uint8_t kCmdWask = 83;
constexpr uint8_t kCmdWins = 84;
constexpr uint8_t kCmdCtlPush = 85;
constexpr uint8_t kCmdCtlAck = 86;
constexpr uint8_t kCmdFirst = kCmdPush;
constexpr uint8_t kCmdLast = kCmdCtlAck;

// CTL PUSH data: entries [type u8][length u8][value]. Type 1 holds the sender's duplication count.
constexpr uint8_t kCtlOptDup = 1;
constexpr uint32_t kCtlPushLen = 3;
constexpr uint8_t kDupMin = 1;
constexpr uint8_t kDupMax = 5;

} // namespace kvproxy::kcpwire
