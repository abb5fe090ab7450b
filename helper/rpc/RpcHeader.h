// The hand-over protocol's wire forms: the 16-byte flow header that opens a handed-over TCP
// stream and prefixes handed-over datagrams, the TCP bind request (a datagram announcing a TCP
// connection that will carry no header), and the reply header the engine puts in front of the
// datagrams it sends back. Pure: bytes in, a value or nothing out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kvproxy {

struct RpcHeader {
    static constexpr size_t kSize = 16;

    // Actions.
    static constexpr uint32_t kHeaderOnce = 0;  // TCP: the only one accepted; UDP: later datagrams are bare
    static constexpr uint32_t kPerDatagram = 1; // every datagram has its own header (also in replies)
    static constexpr uint32_t kTcpBind = 2;
    static constexpr uint32_t kTcpBindResponse = 3;
    static constexpr uint32_t kIcmp = 4; // with kind kIcmpKind
    static constexpr uint8_t kIcmpKind = 1;
    // The game id written into the reply header of a UDP flow.
    static constexpr uint32_t kReplyGameId = 1000;

    uint8_t kind = 0;
    uint32_t action = 0;  // little-endian on the wire
    uint16_t port = 0;    // host order; big-endian on the wire
    uint32_t address = 0; // IPv4 in host order; network order on the wire
    uint32_t gameId = 0;  // little-endian on the wire
    uint8_t isGame = 0;

    bool isIcmp() const { return kind == kIcmpKind && action == kIcmp; }
};

// The header at the start of `bytes`; nothing when fewer than 16 bytes are given.
std::optional<RpcHeader> readRpcHeader(const uint8_t* bytes, size_t length);

// The action field alone (bytes 1 to 4); nothing when the datagram is too short to hold it.
std::optional<uint32_t> readRpcAction(const uint8_t* bytes, size_t length);

// Writes a reply header (action 1, the port and address given, the game id given; bytes 0 and 15
// zero) into the 16 bytes at `out`.
void writeRpcReplyHeader(uint8_t* out, uint16_t port, uint32_t address, uint32_t gameId);

// A TCP bind request: at least 28 bytes, action 2.
struct RpcTcpBind {
    static constexpr size_t kMinSize = 28;

    uint32_t gameId = 0; // 0: the configuration's main game
    uint8_t isGame = 0;
    uint16_t localPort = 0; // the port the component will connect from, host order
    uint16_t remotePort = 0;
    uint32_t localAddress = 0; // host order
    uint32_t remoteAddress = 0;
};

// Nothing when the datagram is shorter than 28 bytes.
std::optional<RpcTcpBind> readRpcTcpBind(const uint8_t* bytes, size_t length);

// Turns a bind request, in place, into its response: the action field becomes 3, every other
// byte stays.
void makeRpcTcpBindResponse(uint8_t* bytes, size_t length);

} // namespace kvproxy
