// Wire layout of the relay login protocol: the magic, the packet header, protocol numbers, codes,
// option types and the limits of text fields. Constants only; the reader and writer beside this
// folder use them.
//
// A packet is [protocol][code][identifier][length: 2, big-endian][data]; the length counts the
// bytes from the code byte to the end, so a packet takes 1 + length bytes on the stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvproxy::login {

// Written by the client right before its configure and reconnect requests, in the same write.
inline constexpr uint8_t kMagic[4] = {0xDD, 0xAE, 0xBA, 0x08};

inline constexpr size_t kHeaderSize = 5;    // protocol, code, identifier, length
inline constexpr uint16_t kMinLength = 4;   // code, identifier and length themselves
inline constexpr size_t kBufferSize = 2048; // each login object's send and receive buffer

// The library's own version 1.2.33, as major << 24 | minor << 16 | patch << 8.
inline constexpr uint8_t kVersionMajor = 1;
inline constexpr uint8_t kVersionMinor = 2;
inline constexpr uint8_t kVersionPatch = 33;
inline constexpr uint32_t kVersion = 0x01022100;

enum Protocol : uint8_t {
    kProtoConfigure = 1,
    kProtoAuthNone = 2,
    kProtoPap = 3,
    kProtoChap = 4,
    kProtoEap = 5, // refused; the relay's out-of-service reply also starts with 5
    kProtoPapAlt = 6,
};

enum ConfigureCode : uint8_t {
    kConfigureRequest = 1,
    kConfigureAck = 2,
    kConfigureNak = 3,
    kConfigureReject = 4,
    kTerminateRequest = 5,
    kTerminateAck = 6,
    kHeartbeatRequest = 7,
    kHeartbeatReply = 8,
    kReconnectRequest = 9,
    kReconnectAck = 10,
    kReconnectNak = 11,
};

// Codes of the authentication results under protocols 2, 3 and 6.
enum ResultCode : uint8_t {
    kPapRequest = 1,
    kResultSuccess = 2,
    kResultFailure = 3,
    kResultSuccessV2 = 4,
    kResultFailureV2 = 5,
    kResultSuccessV3 = 6,
};

// Codes under protocol 4.
enum ChapCode : uint8_t {
    kChapChallenge = 1,
    kChapResponse = 2,
    kChapSuccess = 3,
    kChapFailure = 4,
    kChapSuccessV2 = 5,
    kChapFailureV2 = 6,
    kChapSuccessV3 = 7,
};
inline constexpr uint8_t kChapMd5 = 5;
inline constexpr uint8_t kMd5Size = 16;

// Options of configure packets: [type][length, these two bytes included][value].
enum OptionType : uint8_t {
    kOptVersion = 2,
    kOptAuthType = 3,
    kOptDataPorts = 4,
    kOptConnectionCounts = 5,
    kOptHeartbeat = 6,
    kOptMtu = 7,
    kOptGameArea = 8,
    kOptGameAreaDns = 9,
    kOptGameAreaId = 10,
    kOptProductLine = 11,
    kOptClientVersion = 12,
    kOptAcceIdentifier = 13,
    kOptShuntIdentifier = 14,
    kOptAcceAreaId = 15,
    kOptTunnelName = 16,
    kOptClientMode = 17,
    kOptDnsMasqPort = 18,
    kOptTcpPortList = 19,
    kOptUdpPortList = 20,
    kOptFakeTcpPortList = 21,
};

// Options of the reconnect request.
enum ReconnectOption : uint8_t {
    kReconnectTokenId = 1,
    kReconnectToken = 2,
};

// Records of the third success form: [type][value length][value].
enum ResultRecord : uint8_t {
    kRecordSessionToken = 2,
    kRecordTunnelToken = 3,
};

// Longest texts of the text options ([n][n bytes]). A text option is n + 3 bytes long and its
// length byte holds at most 255, so no text can exceed 252 bytes.
inline constexpr size_t kGameAreaMax = 15;
inline constexpr size_t kProductLineMax = 128;
inline constexpr size_t kShortTextMax = 32; // client version, acceleration and shunt identifiers
inline constexpr size_t kLongTextMax = 252; // tunnel name, client mode
inline constexpr size_t kGameAreaDnsMax = 255;
inline constexpr size_t kUserNameMax = 128;
inline constexpr size_t kPasswordMax = 64;
inline constexpr size_t kTerminateMessageMax = 128;
// The token option is t + 2 bytes long, so one length byte carries at most 253 token bytes.
inline constexpr size_t kReconnectTokenMax = 253;
inline constexpr size_t kPortsPerList = 4; // ports the client takes from each port-list option

} // namespace kvproxy::login
