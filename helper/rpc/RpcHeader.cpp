/*
 * Translates the hand-over protocol's fixed layouts one byte at a time, so the result depends
 * neither on the machine's byte order nor on the buffer's alignment. Readers check the length
 * before touching a byte and then pick fields at fixed offsets; the bind request keeps game id and
 * isGame where the flow header has them and adds its ports and addresses from byte 16. The writers
 * work in the caller's buffer.
 */
#include "rpc/RpcHeader.h"

namespace kvproxy {

namespace {

uint32_t littleEndian32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint32_t bigEndian32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}

uint16_t bigEndian16(const uint8_t* p)
{
    // Bytes 1F 90 give 0x1F90, port 8080.
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void putLittleEndian32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void putBigEndian32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        // The shifts run 24, 16, 8, 0, so 0x7F000001 is stored as 7F 00 00 01.
        p[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
}

} // namespace

std::optional<RpcHeader> readRpcHeader(const uint8_t* bytes, size_t length)
{
    if (bytes == nullptr || length < RpcHeader::kSize) {
        return std::nullopt;
    }
    RpcHeader header;
    header.kind = bytes[0];
    header.action = littleEndian32(bytes + 1);
    header.port = bigEndian16(bytes + 5);
    header.address = bigEndian32(bytes + 7);
    header.gameId = littleEndian32(bytes + 11);
    header.isGame = bytes[15];
    return header;
}

std::optional<uint32_t> readRpcAction(const uint8_t* bytes, size_t length)
{
    if (bytes == nullptr || length < 5) {
        return std::nullopt;
    }
    return littleEndian32(bytes + 1);
}

// No length is passed, so the caller must provide all 16 bytes.
void writeRpcReplyHeader(uint8_t* out, uint16_t port, uint32_t address, uint32_t gameId)
{
    out[0] = 0;
    putLittleEndian32(out + 1, RpcHeader::kPerDatagram);
    out[5] = static_cast<uint8_t>(port >> 8);
    out[6] = static_cast<uint8_t>(port);
    putBigEndian32(out + 7, address);
    putLittleEndian32(out + 11, gameId);
    out[15] = 0;
}

std::optional<RpcTcpBind> readRpcTcpBind(const uint8_t* bytes, size_t length)
{
    // Checks the length alone; that the action is 2 must be settled by the caller, as onReceive
    // does.
    if (bytes == nullptr || length < RpcTcpBind::kMinSize) {
        return std::nullopt;
    }
    RpcTcpBind bind;
    bind.gameId = littleEndian32(bytes + 11);
    bind.isGame = bytes[15];
    bind.localPort = bigEndian16(bytes + 16);
    bind.remotePort = bigEndian16(bytes + 18);
    bind.localAddress = bigEndian32(bytes + 20);
    bind.remoteAddress = bigEndian32(bytes + 24);
    return bind;
}

void makeRpcTcpBindResponse(uint8_t* bytes, size_t length)
{
    if (bytes != nullptr && length >= 5) {
        putLittleEndian32(bytes + 1, RpcHeader::kTcpBindResponse);
    }
}

} // namespace kvproxy
