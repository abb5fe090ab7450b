// Writer of the relay login protocol: assembles each packet kind into a caller's fixed buffer. A
// packet that would not fit is not written (the result is 0 and the overflow size is reported),
// so no write ever leaves the buffer. Pure: no I/O, no logging, no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "handshake/LoginPacketReader.h"

namespace kvproxy::login {

// Appends bytes to a fixed buffer and remembers when something did not fit.
class ByteWriter {
public:
    explicit ByteWriter(std::span<uint8_t> out) : m_out(out) {}

    void u8(uint8_t value);
    void u16(uint16_t value); // big-endian
    void u32(uint32_t value); // big-endian
    void bytes(Bytes value);
    // [type][length][value]
    void option(uint8_t type, Bytes value);
    // [type][n + 3][n][text]
    void textOption(uint8_t type, std::string_view text);
    // [type][2n + 3][n][ports, big-endian]
    void portListOption(uint8_t type, std::span<const uint16_t> ports);

    // Begins a packet [protocol][code][id][length]; finish() fills in the length.
    void beginPacket(uint8_t protocol, uint8_t code, uint8_t id);
    void finishPacket();

    // Bytes written so far; `wanted` counts what an overflowing write would have needed.
    size_t size() const { return m_size; }
    size_t wanted() const { return m_wanted; }
    bool overflow() const { return m_wanted > m_out.size(); }
    // The packet's size on success, 0 after an overflow.
    size_t result() const { return overflow() ? 0 : m_size; }

private:
    bool reserve(size_t n);

    std::span<uint8_t> m_out;
    size_t m_size = 0;
    size_t m_wanted = 0;
    size_t m_packetStart = 0;
};

// The values a configure request carries. Texts are sent when not empty and cut to their limits.
struct ConfigureRequestFields {
    uint16_t mtu = 0; // sent when not 0
    uint32_t gameAreaId = 0;
    uint32_t acceAreaId = 0;
    std::string_view gameArea;
    std::string_view tunnelName;
    std::string_view productLine;
    std::string_view clientVersion;
    std::string_view clientMode;
    std::string_view acceIdentifier;
    std::string_view shuntIdentifier;
    uint32_t authType = 0; // 2, 3, 4 or 6; the caller checks it
};

// Magic (when `withMagic`), then [1][1][0][len] and the options in their fixed order.
size_t writeConfigureRequest(ByteWriter& out, const ConfigureRequestFields& fields, bool withMagic);
// Magic, then [1][9][0][len], token id (big-endian) and token (cut to 253 bytes).
size_t writeReconnectRequest(ByteWriter& out, bool withMagic, uint32_t tokenId, Bytes token);
// [1][5][id][len]; the layout by the sender's peer version; the message cut to 128 bytes.
size_t writeTerminateRequest(ByteWriter& out, uint8_t id, bool newLayout, uint16_t cause, uint16_t errorCode,
                             std::string_view message);
// Five-byte packets without data: terminate ack, heartbeat request and reply, reconnect ack, nak.
size_t writeEmptyPacket(ByteWriter& out, uint8_t protocol, uint8_t code, uint8_t id);
// [3 or 6][1][0][len][u][user][p][password]; user and password cut to 128 and 64 bytes.
size_t writePapRequest(ByteWriter& out, uint8_t protocol, std::string_view user, std::string_view password);
// [4][2][id][len][16][MD5 digest][user]
size_t writeChapResponse(ByteWriter& out, uint8_t id, const uint8_t* digest, std::string_view user);
// [4][1][id][len][v][value][name]
size_t writeChapChallenge(ByteWriter& out, uint8_t id, Bytes value, std::string_view name);
// Configure nak or reject carrying the one refused option.
size_t writeConfigureRefusal(ByteWriter& out, uint8_t code, const Option& refused);

// MD5 over the challenge's identifier, the password and the challenge value (RFC 1994 with MD5).
void chapDigest(uint8_t id, std::string_view password, Bytes challenge, uint8_t* digest);

} // namespace kvproxy::login
