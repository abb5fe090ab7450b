// Wire layout of the multi-hop and multi-link channels. Constants only; the readers and writers
// beside this folder use them.
//
// Hop control frame: [BC B0][type][flag][body length: 2, big-endian][body]; flag 3 marks a body
// encrypted with AES-128-CBC (PKCS#7 padding, each body on its own from the same vector).
// The hop data header in front of every data channel's first frame and the relay's reply has a
// type of its own: multi_hop_session/HopDataHeader.h.
// Multi-link datagram: [flag][sequence: 4][port: 2][IPv4: 4][payload], or with the fragment bit
// [flag][sequence: 4][packet id][index][port: 2][IPv4: 4][payload]; all big-endian. Flag bit 0
// adds two header bytes after the fixed part (a multiplexed tunnel's id), skipped on receipt.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvproxy::hop {

inline constexpr uint8_t kFrameMagic[2] = {0xBC, 0xB0};
inline constexpr size_t kFrameHeaderSize = 6;
inline constexpr uint8_t kFrameEncrypted = 3;

enum FrameType : uint8_t {
    kFrameConnect = 1,
    kFrameConnectAck = 2,
    kFrameStopNotice = 3,
    kFrameHeartbeat = 4,
    kFrameHeartbeatReply = 5,
    kFramePush = 6,
    kFramePushAck = 7,
};

// AES-128: key and vector sizes, and the block that the padding fills.
inline constexpr size_t kCipherKeySize = 16;
inline constexpr size_t kCipherBlock = 16;

// Multi-link datagram flag bits.
inline constexpr uint8_t kFlagData = 0x80;
inline constexpr uint8_t kFlagSequenced = 0x40;
inline constexpr uint8_t kFlagFragment = 0x20;
inline constexpr uint8_t kFlagLast = 0x10;
inline constexpr uint8_t kFlagExtraBytes = 0x01;
inline constexpr uint8_t kWholeFlag = 0xC0;
inline constexpr uint8_t kFragmentFlag = 0xE0;
inline constexpr uint8_t kLastFragmentFlag = 0xF0;
inline constexpr size_t kWholeHeaderSize = 11;
inline constexpr size_t kFragmentHeaderSize = 13;
inline constexpr size_t kExtraHeaderBytes = 2;

// A probe datagram (and its answer): byte 0 has 0x04, byte 1 has 0x80; byte 2 is the probe id.
inline constexpr uint8_t kProbeFlag = 0x04;
inline constexpr uint8_t kProbeSecondFlag = 0x80;

// The relay's close verdict on a data channel (DataAck error code).
inline constexpr uint32_t kDataSuccess = 0;
inline constexpr uint32_t kDataClose = 2;

// The multi-link tunnel's duplicate window: slots by the sequence number's low 9 bits.
inline constexpr size_t kDuplicateSlots = 512;

} // namespace kvproxy::hop
