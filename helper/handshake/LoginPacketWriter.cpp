// Writer of the relay login protocol (see the header).
#include "handshake/LoginPacketWriter.h"

#include <algorithm>
#include <cstring>

#include "common/MD5.h"

namespace kvproxy::login {

namespace {

std::string_view cut(std::string_view text, size_t limit)
{
    return text.substr(0, std::min(text.size(), limit));
}

Bytes asBytes(std::string_view text)
{
    return Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

} // namespace

// Counts the bytes asked for, whether or not they fit. m_wanted never shrinks here, so after one
// refusal every later write is refused too, and a small field cannot slip in behind a missing
// larger one.
bool ByteWriter::reserve(size_t n)
{
    m_wanted += n;
    return m_wanted <= m_out.size();
}

void ByteWriter::u8(uint8_t value)
{
    if (reserve(1)) {
        m_out[m_size++] = value;
    }
}

void ByteWriter::u16(uint16_t value)
{
    u8(static_cast<uint8_t>(value >> 8));
    u8(static_cast<uint8_t>(value));
}

void ByteWriter::u32(uint32_t value)
{
    u16(static_cast<uint16_t>(value >> 16));
    u16(static_cast<uint16_t>(value));
}

void ByteWriter::bytes(Bytes value)
{
    // Writes the whole value or nothing. The test for empty keeps a null data pointer away from
    // memcpy.
    if (reserve(value.size()) && !value.empty()) {
        std::memcpy(m_out.data() + m_size, value.data(), value.size());
        m_size += value.size();
    }
}

// The length byte counts itself and the type, so a value may have at most 253 bytes; the caller
// sees to that.
void ByteWriter::option(uint8_t type, Bytes value)
{
    u8(type);
    u8(static_cast<uint8_t>(value.size() + 2));
    bytes(value);
}

// Two counts are written: for "abc" the option length is 6 and the text count is 3. The text may
// have at most 252 bytes for the length to fit its byte.
void ByteWriter::textOption(uint8_t type, std::string_view text)
{
    u8(type);
    u8(static_cast<uint8_t>(text.size() + 3));
    u8(static_cast<uint8_t>(text.size()));
    bytes(asBytes(text));
}

void ByteWriter::portListOption(uint8_t type, std::span<const uint16_t> ports)
{
    u8(type);
    // Two bytes per port plus type, length and count: 2 ports give 7.
    u8(static_cast<uint8_t>(2 * ports.size() + 3));
    u8(static_cast<uint8_t>(ports.size()));
    for (uint16_t port : ports) {
        u16(port);
    }
}

// Remembers where the packet starts, as the magic may stand before it, and leaves the length 0
// until finishPacket fills it in. Only one packet can be open at a time.
void ByteWriter::beginPacket(uint8_t protocol, uint8_t code, uint8_t id)
{
    m_packetStart = m_size;
    u8(protocol);
    u8(code);
    u8(id);
    u16(0);
}

void ByteWriter::finishPacket()
{
    // After an overflow the header itself may lie outside the buffer, so it must not be patched.
    if (overflow()) {
        return;
    }
    // The protocol byte is not counted: a packet of 5 bytes gets the length 4, matching what
    // readPacket expects.
    const size_t length = m_size - m_packetStart - 1;
    m_out[m_packetStart + 3] = static_cast<uint8_t>(length >> 8);
    m_out[m_packetStart + 4] = static_cast<uint8_t>(length);
}

// Fields that are 0 or empty are left out altogether, while version and authentication type are
// always written. The magic goes before beginPacket so that the packet length does not include it.
size_t writeConfigureRequest(ByteWriter& out, const ConfigureRequestFields& fields, bool withMagic)
{
    if (withMagic) {
        out.bytes(Bytes(kMagic, sizeof kMagic));
    }
    out.beginPacket(kProtoConfigure, kConfigureRequest, 0);
    if (fields.mtu != 0) {
        const uint8_t mtu[2] = {static_cast<uint8_t>(fields.mtu >> 8), static_cast<uint8_t>(fields.mtu)};
        out.option(kOptMtu, Bytes(mtu, 2));
    }
    const uint8_t version[3] = {kVersionMajor, kVersionMinor, kVersionPatch};
    out.option(kOptVersion, Bytes(version, 3));
    for (const auto& [type, value] :
         {std::pair{kOptGameAreaId, fields.gameAreaId}, {kOptAcceAreaId, fields.acceAreaId}}) {
        if (value != 0) {
            const uint8_t v[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                                  static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
            out.option(type, Bytes(v, 4));
        }
    }
    // The entries are views into the strings of fields, cut to limits that keep the one-byte
    // counts of textOption right.
    const std::pair<OptionType, std::string_view> texts[] = {
        {kOptGameArea, cut(fields.gameArea, kGameAreaMax)},
        {kOptTunnelName, cut(fields.tunnelName, kLongTextMax)},
        {kOptProductLine, cut(fields.productLine, kProductLineMax)},
        {kOptClientVersion, cut(fields.clientVersion, kShortTextMax)},
        {kOptClientMode, cut(fields.clientMode, kLongTextMax)},
        {kOptAcceIdentifier, cut(fields.acceIdentifier, kShortTextMax)},
        {kOptShuntIdentifier, cut(fields.shuntIdentifier, kShortTextMax)},
    };
    for (const auto& [type, text] : texts) {
        if (!text.empty()) {
            out.textOption(type, text);
        }
    }
    // CHAP names its hash algorithm in a second value byte, so this option has length 4, against 3
    // for the other types.
    if (fields.authType == kProtoChap) {
        const uint8_t chap[2] = {kProtoChap, kChapMd5};
        out.option(kOptAuthType, Bytes(chap, 2));
    } else {
        const uint8_t type = static_cast<uint8_t>(fields.authType);
        out.option(kOptAuthType, Bytes(&type, 1));
    }
    out.finishPacket();
    return out.result();
}

size_t writeReconnectRequest(ByteWriter& out, bool withMagic, uint32_t tokenId, Bytes token)
{
    if (withMagic) {
        out.bytes(Bytes(kMagic, sizeof kMagic));
    }
    out.beginPacket(kProtoConfigure, kReconnectRequest, 0);
    out.u8(kReconnectTokenId);
    // Type, length and the 4 bytes of the id. The reader accepts an id of this size only.
    out.u8(6);
    out.u32(tokenId);
    // Written even for an empty token, as an option of length 2; the reader then reports hasToken
    // with no bytes.
    out.option(kReconnectToken, token.first(std::min(token.size(), kReconnectTokenMax)));
    out.finishPacket();
    return out.result();
}

// newLayout must be the one the receiver reads with, since nothing in the packet tells the two
// apart.
size_t writeTerminateRequest(ByteWriter& out, uint8_t id, bool newLayout, uint16_t cause, uint16_t errorCode,
                             std::string_view message)
{
    const std::string_view text = cut(message, kTerminateMessageMax);
    out.beginPacket(kProtoConfigure, kTerminateRequest, id);
    out.u16(cause);
    if (newLayout) {
        out.u16(errorCode);
    }
    // Counts the text after the cut, so the field agrees with the bytes that follow.
    out.u16(static_cast<uint16_t>(text.size()));
    out.bytes(asBytes(text));
    out.finishPacket();
    return out.result();
}

size_t writeEmptyPacket(ByteWriter& out, uint8_t protocol, uint8_t code, uint8_t id)
{
    out.beginPacket(protocol, code, id);
    out.finishPacket();
    return out.result();
}

size_t writePapRequest(ByteWriter& out, uint8_t protocol, std::string_view user, std::string_view password)
{
    // Both strings are cut before their counts are written; otherwise a count could disagree with
    // its bytes and the password would be read from the wrong place.
    const std::string_view u = cut(user, kUserNameMax);
    const std::string_view p = cut(password, kPasswordMax);
    out.beginPacket(protocol, kPapRequest, 0);
    out.u8(static_cast<uint8_t>(u.size()));
    out.bytes(asBytes(u));
    out.u8(static_cast<uint8_t>(p.size()));
    out.bytes(asBytes(p));
    out.finishPacket();
    return out.result();
}

// digest must point at kMd5Size readable bytes, normally those from chapDigest for the same id.
// The user name has no count; it runs to the end of the packet.
size_t writeChapResponse(ByteWriter& out, uint8_t id, const uint8_t* digest, std::string_view user)
{
    out.beginPacket(kProtoChap, kChapResponse, id);
    out.u8(kMd5Size);
    out.bytes(Bytes(digest, kMd5Size));
    out.bytes(asBytes(cut(user, kUserNameMax)));
    out.finishPacket();
    return out.result();
}

// value must have 1 to 255 bytes: its count is a single byte, and readChapChallenge takes a count
// of 0 as invalid.
size_t writeChapChallenge(ByteWriter& out, uint8_t id, Bytes value, std::string_view name)
{
    out.beginPacket(kProtoChap, kChapChallenge, id);
    out.u8(static_cast<uint8_t>(value.size()));
    out.bytes(value);
    out.bytes(asBytes(name));
    out.finishPacket();
    return out.result();
}

// Carries a single option, whose type is what refusalCode turns into the error code at the other
// end.
size_t writeConfigureRefusal(ByteWriter& out, uint8_t code, const Option& refused)
{
    out.beginPacket(kProtoConfigure, code, 0);
    out.option(refused.type, refused.value);
    out.finishPacket();
    return out.result();
}

// digest must have room for kMd5Size bytes. Both ends need the same id, password and challenge to
// get equal results.
void chapDigest(uint8_t id, std::string_view password, Bytes challenge, uint8_t* digest)
{
    // Identifier, secret, challenge, in this order (RFC 1994 section 4.1). The password is at most
    // 64 bytes and the challenge value at most 255, so the block fits on the stack.
    uint8_t block[1 + kPasswordMax + 255];
    const std::string_view secret = cut(password, kPasswordMax);
    const size_t value = std::min<size_t>(challenge.size(), 255);
    block[0] = id;
    std::memcpy(block + 1, secret.data(), secret.size());
    if (value != 0) {
        std::memcpy(block + 1 + secret.size(), challenge.data(), value);
    }
    // Hashes only the part that was filled: a password of 10 bytes and a challenge of 16 give 27
    // bytes. The unset rest of block must stay out of it.
    const MD5 md5(block, static_cast<uint32_t>(1 + secret.size() + value));
    std::memcpy(digest, md5.digest(), kMd5Size);
}

} // namespace kvproxy::login
