// Wire layout of the relay data tunnels: the connect header that registers a flow (TCP stream,
// UDP and ICMP datagram and TLS forms), the relay's 14-byte reply, the per-datagram header of the
// UDP and ICMP tunnels with its fragment bits and DNS tag, the close notice and the length prefix
// of the TLS datagram records. Constants only; the readers and writers beside this folder use them.
//
// Connect header: [magic AE DB CB EC][0x8000 | L: 2, big-endian][TLV list of L bytes], each TLV
// [type][length][value]. Reply: [5][code][8 bytes][assigned id: 4]. Datagram header:
// [flags][address length][fragment group][fragment index][port: 2][address: 4 or 16].
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvproxy::relay {

// The magic 0xECCBDBAE as a little-endian u32.
inline constexpr uint8_t kMagic[4] = {0xAE, 0xDB, 0xCB, 0xEC};
inline constexpr size_t kPrefixSize = 6;        // magic and flagged length
inline constexpr uint16_t kLengthFlag = 0x8000; // set in every length field
inline constexpr size_t kMaxBodyLength = 0x7FFF;

enum OptionType : uint8_t {
    kOptSession = 1,        // 16 bytes: session id (little-endian u32) and 12 token bytes
    kOptDestination = 2,    // 16 bytes: 0, family 2, port (big-endian), IPv4 address, 8 zero bytes
    kOptSecondEndpoint = 3, // as kOptDestination, for the flow's second endpoint record
    kOptEndOfList = 6,      // 0 bytes: closes the ICMP forms' lists
    kOptMtu = 7,            // 2 bytes, big-endian
    kOptScrambleKey = 8,    // 8 bytes: the stream's XOR key
    kOptAssignedId = 9,     // 4 bytes: the id of an earlier accept, as received
    kOptOutboundTag = 10,   // text
    kOptKcp = 11,           // UDP flows travel through KCP
    kOptKeepSessionOnError = 12,
    kOptIcmpKcp = 14,     // ICMP flows travel through KCP
    kOptUdpOverTls = 15,  // a UDP flow inside a TLS connection
    kOptIcmpOverTls = 16, // an ICMP flow inside a TLS connection
};

inline constexpr size_t kTokenSize = 12;        // session token bytes carried in kOptSession
inline constexpr size_t kSessionValueSize = 16; // session id and token
inline constexpr size_t kAddressValueSize = 16; // kOptDestination and kOptSecondEndpoint
inline constexpr size_t kScrambleKeySize = 8;
inline constexpr uint8_t kAddressFamilyIpv4 = 2; // inside kOptDestination
inline constexpr uint32_t kNoAssignedId = 0xFFFFFFFF;

// The relay's reply to a connect header, and its other control messages on a tunnel.
inline constexpr size_t kReplySize = 14;
inline constexpr uint8_t kReplyVersion = 5;
inline constexpr uint8_t kReplyAccepted = 0;
inline constexpr uint8_t kReplyClosed = 3;   // the relay ended the flow
inline constexpr size_t kReplyIdOffset = 10; // the assigned id, 4 bytes
// The client's close notice on a datagram tunnel: 14 bytes starting 5, 0, 0, 8.
inline constexpr uint8_t kCloseNotice[4] = {5, 0, 0, 8};

// Per-datagram header.
inline constexpr uint8_t kFlagFragment = 1;       // the datagram is one fragment of a larger one
inline constexpr uint8_t kFlagLastFragment = 2;   // the last fragment of its group
inline constexpr int8_t kMaxFlags = 3;            // flags read as signed above this refuse the datagram
inline constexpr size_t kHeaderFixedSize = 4;     // flags, address length, group, index
inline constexpr uint8_t kAddressLengthIpv4 = 6;  // port and IPv4 address
inline constexpr uint8_t kAddressLengthIpv6 = 18; // port and IPv6 address
inline constexpr size_t kHeaderSizeIpv4 = kHeaderFixedSize + kAddressLengthIpv4;
inline constexpr size_t kHeaderSizeIpv6 = kHeaderFixedSize + kAddressLengthIpv6;
inline constexpr size_t kPortOffset = 4;
inline constexpr size_t kAddressOffset = 6;
// Fragments of one datagram are numbered by one byte.
inline constexpr size_t kMaxFragments = 256;
// DNS tag entry in front of a DNS datagram sent to the relay's DNS port: [1][length][text].
inline constexpr uint8_t kDnsTagType = 1;
inline constexpr size_t kMaxDnsTag = 255;

// TLS datagram tunnels: each record is [length: 2, big-endian][record].
inline constexpr size_t kRecordLengthSize = 2;
inline constexpr size_t kMaxRecord = 0xFFFF;

} // namespace kvproxy::relay
