// The VPN mode's packages on its one UDP socket to the VPN server: a 16-byte control header with
// one JSON body (login, its answer, pushes, logout), or a 24-byte data header with an IPv4 packet
// or a fragment of one. Builders append the body behind the buffer's contents and put the header
// in front, in its head room; readers never throw and answer fixed values for anything malformed.
// Every multi-byte header field is little-endian; times are seconds of the monotonic clock.
// Stateless; engine thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/BufferAllocatedType.h"

namespace kvproxy {

enum VpnPackageType : uint8_t { VPN_PACKAGE_CONTROL = 1, VPN_PACKAGE_DATA = 2, VPN_PACKAGE_UNKNOWN = 3 };

enum VpnControlType : uint8_t {
    VPN_MSG_AUTH = 1,
    VPN_MSG_AUTH_ACK = 3,
    VPN_MSG_PUSH = 4,
    VPN_MSG_LOGOUT = 8,
    VPN_MSG_LOGOUT_ACK = 10,
};

enum VpnPushType : uint32_t {
    VPN_PUSH_SET_MTU = 1,
    VPN_PUSH_LOGOUT = 2,
    VPN_PUSH_FORCE_OFFLINE = 3,
    VPN_PUSH_HEARTBEAT = 4,
    VPN_PUSH_HEARTBEAT_ACK = 5,
    VPN_PUSH_USER_NAME = 6,
    VPN_PUSH_INVALID = 7,
};

constexpr size_t kVpnControlHeaderSize = 16;
constexpr size_t kVpnDataHeaderSize = 24;

// The protocol's check constants: the identity key of control packets (it also opens the
// login's IV), and the check value of short packets.
constexpr uint32_t kVpnIdentityKey = 0x4B56504E;
constexpr uint16_t kVpnDefaultCheck = 0x1F2E;

// The answer to a login.
struct VpnAuthResult {
    uint16_t status = 5; // 0: accepted; 5: no usable answer
    uint32_t key = 0;    // check key of the client's data packets
    uint32_t vip = 0;    // the client's VPN address, first octet in the most significant byte
    uint32_t vgw = 0;
    uint32_t vmask = 0;
    uint32_t errorCode = 0;
};

// The data header's fields as the reassembly reads them.
struct VpnDataHeader {
    uint16_t totalLength = 0;
    uint8_t fragmentByte = 0; // offset in 60-byte units << 1 | fragment flag
    uint32_t packetId = 0;

    bool isFragment() const { return (fragmentByte & 1U) != 0; }
};

using VpnAuthKey = std::array<uint8_t, 16>;

namespace VpnMessage {

// ---- builders: return the packet's total length; less head room than the header raises
// BufferException "buffer_headroom" (the body is appended already).

// The login: the text encrypted (AES-128-CBC under `key`, zero-padded to whole blocks) and
// Base64-encoded into {"auth":..., "time":T}. Throws std::runtime_error when the text cannot be
// encrypted (nothing is built then).
size_t buildAuth(const BufferPtr& buffer, const std::string& loginText, const VpnAuthKey& key);
size_t buildHeartbeat(const BufferPtr& buffer, uint32_t vip);
size_t buildHeartbeatAck(const BufferPtr& buffer, uint32_t vip);
size_t buildLogout(const BufferPtr& buffer, uint32_t vip);
size_t buildSetMtu(const BufferPtr& buffer, uint32_t vip, uint32_t mtu);
size_t buildUserName(const BufferPtr& buffer, uint32_t vip, const std::string& userName);
// Puts the data header in front of the payload the buffer holds.
size_t buildDataHeader(const BufferPtr& buffer, uint32_t checkKey, uint32_t packetId, uint8_t fragmentValue,
                       bool fragment);

// ---- readers

VpnPackageType packageType(const BufferPtr& buffer);
// Byte 8; 0 for a packet too short to hold the control header.
uint8_t controlType(const BufferPtr& buffer);
std::optional<VpnDataHeader> dataHeader(const BufferPtr& buffer);
// These take the header off the buffer when it is the one they read.
VpnAuthResult parseAuthAck(const BufferPtr& buffer);
uint32_t parsePushType(const BufferPtr& buffer);
uint16_t parseLogoutAck(const BufferPtr& buffer);
// Members of the body the buffer holds now (after parsePushType).
uint32_t parseVip(const BufferPtr& buffer);
uint16_t parseStatus(const BufferPtr& buffer);
// "error_code" when it is an unsigned number; none otherwise.
std::optional<uint32_t> parseErrorCode(const BufferPtr& buffer);

// The check value of a finished packet of `headerSize` (16 or 24) under `checkKey`.
uint16_t checkValue(const uint8_t* packet, size_t length, size_t headerSize, uint32_t checkKey);

} // namespace VpnMessage

} // namespace kvproxy
