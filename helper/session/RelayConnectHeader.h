// The connect header with which a relay tunnel registers its flow, the connection options it
// carries, and the relay's 14-byte reply. One header serves every tunnel kind: the TCP form names
// the destination inline, the datagram forms leave it to the options, the ICMP forms close the list
// with an end entry, the TLS forms never repeat an assigned id. Pure functions over bytes: no I/O,
// no logging, nothing read or written outside the spans given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "session/prot/relay_tunnel.h"

namespace kvproxy::relay {

using Bytes = std::span<const uint8_t>;

// The options a tunnel reads from its flow's TLV list (each tunnel looks at its own subset).
struct TunnelOptions {
    // Option 7 of length 2. A value of 0 is not taken: no datagram fits an MTU of 0, and cutting
    // payload into chunks of 0 bytes never ends, so the tunnel keeps its default.
    std::optional<uint16_t> mtu;
    std::optional<std::string> outboundTag;                           // option 10; the last one wins
    std::optional<std::array<uint8_t, kScrambleKeySize>> scrambleKey; // option 8 of length 8
    bool kcp = false;                                                 // option 11
    bool keepSessionOnError = false;                                  // option 12
    bool icmpKcp = false;                                             // option 14
    bool complete = true; // false when an entry ran past the end and ended the walk
};

// Walks the TLV list. The walk stops when fewer than two bytes remain or an entry's length runs
// past the end; the entries before it stand.
TunnelOptions readTunnelOptions(Bytes options);

// What goes into a connect header besides the flow's option bytes.
struct ConnectFields {
    uint32_t sessionId = 0;                  // written little-endian, as the relay sent it at login
    std::array<uint8_t, kTokenSize> token{}; // the first 12 bytes of the session token
    // TCP form only: the destination written inline as option 2 (IPv4, network order).
    bool inlineDestination = false;
    uint32_t destinationAddress = 0; // network order
    uint16_t destinationPort = 0;    // host order
    // The id of an earlier accept (as received), sent back as option 9; kNoAssignedId for none.
    uint32_t assignedId = kNoAssignedId;
    bool endOfList = false; // ICMP forms: the list ends with [6][0]
    Bytes options;          // the flow's TLV list, copied unchanged
};

// Size of the header these fields make; none when its length field would pass 0x7FFF.
std::optional<size_t> connectHeaderSize(const ConnectFields& fields);

// Writes the header at the front of `out` and returns its size; none when it does not fit `out`
// or its length field would pass 0x7FFF (nothing is written then).
std::optional<size_t> writeConnectHeader(const ConnectFields& fields, std::span<uint8_t> out);

// A connect header at the front of a byte stream, as the relay reads it.
struct ConnectHeaderView {
    enum class Status { Ok, NeedMore, NotHeader } status = Status::NeedMore;
    size_t size = 0; // the whole header, for Ok
    Bytes body;      // the TLV list after the prefix, for Ok
};
ConnectHeaderView readConnectHeader(Bytes stream);

// The reply at the front of a TCP or TLS stream tunnel's received bytes. The reply may arrive in
// pieces: fewer than 14 bytes of a reply that is still possible ask for more.
struct ReplyView {
    enum class Status {
        Accepted, // 5, 0: the flow is registered; `size` bytes are the reply, the rest is stream data
        Refused,  // 5 and another code
        NeedMore, // a possible reply, not yet whole
        NotReply, // the first byte is not 5
    } status = Status::NeedMore;
    uint8_t code = 0;
    uint32_t assignedId = kNoAssignedId; // bytes 10 to 13 exactly as received (memory order)
    size_t size = 0;                     // kReplySize for Accepted
};
ReplyView readConnectReply(Bytes stream);

// A relay control datagram on a UDP or ICMP tunnel: exactly 14 bytes starting with 5. Anything
// else is a flow datagram (none here).
struct ControlDatagram {
    uint8_t code = 0;                    // 0 accept, 3 close, others carry nothing
    uint32_t assignedId = kNoAssignedId; // bytes 10 to 13 as received
};
std::optional<ControlDatagram> readControlDatagram(Bytes datagram);

// The 14-byte close notice a datagram tunnel sends when its flow ends.
std::array<uint8_t, kReplySize> closeNotice();

} // namespace kvproxy::relay
