/*
 * Builds and reads the messages exchanged with the VPN server. A control builder first appends its
 * JSON body to the buffer, then finishControl() prepends the binary header with type, time stamp,
 * check value and length; buildDataHeader() does the like in front of a packet, using the caller's
 * check key. On the way in, packageType() and controlType() only look, whereas parseAuthAck(),
 * parsePushType() and parseLogoutAck() strip the control header, so the other body parsers must
 * run after one of them. Header numbers are little-endian, and nothing is remembered between
 * calls.
 */
#include "vpn/VpnMessage.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/JsonLookup.h"
#include "common/JsonValue.h"

namespace kvproxy {
namespace VpnMessage {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// The check value's multiplier and subtrahend.
constexpr uint16_t kCheckMultiplier = 3;
constexpr uint16_t kCheckConstant = 0x5A5A;

// Seconds of the steady clock, not of the wall clock, so setting the system time does not move the
// stamps.
uint32_t monotonicSeconds()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

uint16_t word(const uint8_t* packet, size_t offset)
{
    return static_cast<uint16_t>(packet[offset] | packet[offset + 1] << 8);
}

// The value is 64 bits wide so that the shifts stay defined when eight bytes are asked for; a
// 32-bit number then fills the upper four with zeros. 0x1234 in two bytes becomes 34 12.
void putLittleEndian(uint8_t* out, uint64_t value, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void appendBody(const BufferPtr& buffer, const rapidjson::StringBuffer& body)
{
    buffer->append(body.GetString(), body.GetSize());
}

// The header step of every control packet.
size_t finishControl(const BufferPtr& buffer, VpnControlType type)
{
    const uint32_t time = monotonicSeconds();
    // The body has to be in the buffer already, and the buffer needs room in front for the header;
    // the length below counts both.
    uint8_t* header = buffer->prepend(kVpnControlHeaderSize);
    std::memset(header, 0, kVpnControlHeaderSize);
    header[0] = VPN_PACKAGE_CONTROL;
    header[1] = 1;
    putLittleEndian(header + 4, time, 4);
    header[8] = type;
    const size_t length = buffer->size();
    putLittleEndian(header + 10, checkValue(header, length, kVpnControlHeaderSize, kVpnIdentityKey), 2);
    putLittleEndian(header + 2, length, 2);
    return length;
}

// A push body: "push-type", "vip", "time" and what `more` adds.
template <typename More>
size_t buildPush(const BufferPtr& buffer, VpnControlType type, uint32_t pushType, uint32_t vip, More more)
{
    rapidjson::StringBuffer text;
    Writer writer(text);
    writer.StartObject();
    writer.Key("push-type");
    writer.Uint(pushType);
    writer.Key("vip");
    writer.Uint(vip);
    more(writer);
    writer.EndObject();
    appendBody(buffer, text);
    return finishControl(buffer, type);
}

// The body the buffer holds, parsed; a non-object reads as an object without members.
void parseBody(const BufferPtr& buffer, rapidjson::Document& document)
{
    parseConfigText(std::string_view(reinterpret_cast<const char*>(buffer->data()), buffer->size()), document);
}

// A member that is an integer in the signed 32-bit range, as its 32-bit pattern.
std::optional<uint32_t> signedPattern(const JsonValue& object, const char* name)
{
    const std::optional<int32_t> value = json::signedMember(object, name);
    // A negative number keeps its bits: a vip sent as -1062731518 comes out as 0xC0A80102, which
    // is 192.168.1.2.
    return value ? std::optional<uint32_t>(static_cast<uint32_t>(*value)) : std::nullopt;
}

bool takeControlHeader(const BufferPtr& buffer, bool (*accepts)(uint8_t))
{
    // The size test stands first, since byte 8 may be read only when the header is there. A
    // refused type leaves the buffer untouched; an accepted one moves its start to the JSON body,
    // so a second call would read body bytes as a header.
    if (buffer->size() < kVpnControlHeaderSize || !accepts(buffer->data()[8])) {
        return false;
    }
    buffer->advance(kVpnControlHeaderSize);
    return true;
}

} // namespace

uint16_t checkValue(const uint8_t* packet, size_t length, size_t headerSize, uint32_t checkKey)
{
    // A message with at most 20 bytes after the header gets the fixed check. That also keeps the
    // word reads below inside the packet, both those counted from its end and the one at
    // headerSize + 10.
    if (length <= headerSize + 20) {
        return kVpnDefaultCheck;
    }
    // Each step is cut to 16 bits. With 3, 2 and 1 as the words 6, 4 and 2 bytes before the end, 3
    // * 2 + 1 + 3 = 10, and taking off 0x5A5A wraps to 0xA5B0.
    uint16_t value = static_cast<uint16_t>(kCheckMultiplier * word(packet, length - 4) + word(packet, length - 2) +
                                           word(packet, length - 6));
    value = static_cast<uint16_t>(value - kCheckConstant);
    value ^= static_cast<uint16_t>(checkKey & 0xFFFF);
    if (checkKey != kVpnIdentityKey) {
        value ^= word(packet, 12);
    }
    return static_cast<uint16_t>(value + word(packet, headerSize + 10));
}

size_t buildAuth(const BufferPtr& buffer, const std::string& loginText, const VpnAuthKey& key)
{
    // Rounds up to whole AES blocks: 33 bytes give 48 / 16 = 3 blocks, 32 give 47 / 16 = 2. The
    // rest stays zero. Padding is switched off below, so encryption would fail on a partial block.
    const size_t blocks = (loginText.size() + 15) / 16;
    std::vector<uint8_t> plain(blocks * 16, 0);
    if (!loginText.empty()) {
        std::memcpy(plain.data(), loginText.data(), loginText.size());
    }
    const uint32_t time = monotonicSeconds();
    char iv[17];
    // Two eight-digit hexadecimal numbers make exactly 16 characters, one AES block, plus the
    // final zero. The same time goes into the body as "time", so both must come from one reading
    // of the clock, or the vector could not be rebuilt from the message.
    std::snprintf(iv, sizeof(iv), "%08x%08x", kVpnIdentityKey, time);

    std::vector<uint8_t> cipher(plain.size() + 16);
    int written = 0;
    int finalWritten = 0;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    const bool encrypted =
        context != nullptr &&
        EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr, key.data(), reinterpret_cast<const uint8_t*>(iv)) ==
            1 &&
        EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
        EVP_EncryptUpdate(context, cipher.data(), &written, plain.data(), static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(context, cipher.data() + written, &finalWritten) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!encrypted) {
        // A login without its credential would only be refused: it is not sent at all.
        throw std::runtime_error("vpn login text could not be encrypted");
    }
    std::string base64;
    {
        const size_t cipherLength = static_cast<size_t>(written + finalWritten);
        // Base64 makes 4 characters from each 3 bytes begun: 48 bytes give 64. The extra byte is
        // for the zero that EVP_EncodeBlock writes after the text, which the second resize cuts
        // off.
        base64.resize(4 * ((cipherLength + 2) / 3) + 1);
        const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), cipher.data(),
                                           static_cast<int>(cipherLength));
        base64.resize(static_cast<size_t>(length));
    }
    rapidjson::StringBuffer text;
    Writer writer(text);
    writer.StartObject();
    writer.Key("auth");
    writer.String(base64.data(), static_cast<rapidjson::SizeType>(base64.size()));
    writer.Key("time");
    writer.Uint(time);
    writer.EndObject();
    appendBody(buffer, text);
    return finishControl(buffer, VPN_MSG_AUTH);
}

size_t buildHeartbeat(const BufferPtr& buffer, uint32_t vip)
{
    return buildPush(buffer, VPN_MSG_PUSH, VPN_PUSH_HEARTBEAT, vip, [](Writer& writer) {
        writer.Key("time");
        writer.Uint(monotonicSeconds());
    });
}

size_t buildHeartbeatAck(const BufferPtr& buffer, uint32_t vip)
{
    return buildPush(buffer, VPN_MSG_PUSH, VPN_PUSH_HEARTBEAT_ACK, vip, [](Writer& writer) {
        writer.Key("time");
        writer.Uint(monotonicSeconds());
    });
}

// Does not go through buildPush(), since this body puts the time first and the push type last.
size_t buildLogout(const BufferPtr& buffer, uint32_t vip)
{
    rapidjson::StringBuffer text;
    Writer writer(text);
    writer.StartObject();
    writer.Key("time");
    writer.Uint(monotonicSeconds());
    writer.Key("vip");
    writer.Uint(vip);
    writer.Key("push-type");
    writer.Uint(VPN_PUSH_LOGOUT);
    writer.EndObject();
    appendBody(buffer, text);
    return finishControl(buffer, VPN_MSG_LOGOUT);
}

size_t buildSetMtu(const BufferPtr& buffer, uint32_t vip, uint32_t mtu)
{
    return buildPush(buffer, VPN_MSG_PUSH, VPN_PUSH_SET_MTU, vip, [mtu](Writer& writer) {
        writer.Key("mtu");
        writer.Uint(mtu);
        writer.Key("time");
        writer.Uint(monotonicSeconds());
    });
}

size_t buildUserName(const BufferPtr& buffer, uint32_t vip, const std::string& userName)
{
    return buildPush(buffer, VPN_MSG_PUSH, VPN_PUSH_USER_NAME, vip, [&userName](Writer& writer) {
        writer.Key("time");
        writer.Uint(monotonicSeconds());
        writer.Key("username");
        writer.String(userName.data(), static_cast<rapidjson::SizeType>(userName.size()));
    });
}

size_t buildDataHeader(const BufferPtr& buffer, uint32_t checkKey, uint32_t packetId, uint8_t fragmentValue,
                       bool fragment)
{
    const uint32_t time = monotonicSeconds();
    uint8_t* header = buffer->prepend(kVpnDataHeaderSize);
    std::memset(header, 0, kVpnDataHeaderSize);
    header[0] = VPN_PACKAGE_DATA;
    header[1] = 1;
    putLittleEndian(header + 4, time, 4);
    // Bit 0 is the flag and the other seven hold the value: 3 with the flag set gives 7. A value
    // above 127 would lose its top bit.
    header[8] = static_cast<uint8_t>(static_cast<uint8_t>(fragmentValue << 1) | (fragment ? 1U : 0U));
    // Eight bytes in the header although the id has 32 bits; dataHeader() reads back the lower
    // four.
    putLittleEndian(header + 16, packetId, 8);
    const size_t length = buffer->size();
    putLittleEndian(header + 14, checkValue(header, length, kVpnDataHeaderSize, checkKey), 2);
    putLittleEndian(header + 2, length, 2);
    return length;
}

VpnPackageType packageType(const BufferPtr& buffer)
{
    if (!buffer || buffer->size() < 8) {
        return VPN_PACKAGE_UNKNOWN;
    }
    const uint8_t type = buffer->data()[0];
    return type == VPN_PACKAGE_CONTROL ? VPN_PACKAGE_CONTROL
                                       : (type == VPN_PACKAGE_DATA ? VPN_PACKAGE_DATA : VPN_PACKAGE_UNKNOWN);
}

uint8_t controlType(const BufferPtr& buffer)
{
    // The type sits in the control header: any packet that holds the header has one, however
    // short its body.
    return buffer && buffer->size() >= kVpnControlHeaderSize ? buffer->data()[8] : 0;
}

std::optional<VpnDataHeader> dataHeader(const BufferPtr& buffer)
{
    if (!buffer || buffer->size() < kVpnDataHeaderSize) {
        return std::nullopt;
    }
    const uint8_t* bytes = buffer->data();
    VpnDataHeader header;
    header.totalLength = word(bytes, 2);
    header.fragmentByte = bytes[8];
    // Each byte is widened to unsigned before its shift: as a plain int, a byte of 0x80 or more
    // shifted by 24 would run into the sign bit.
    header.packetId = static_cast<uint32_t>(bytes[16]) | static_cast<uint32_t>(bytes[17]) << 8 |
                      static_cast<uint32_t>(bytes[18]) << 16 | static_cast<uint32_t>(bytes[19]) << 24;
    return header;
}

VpnAuthResult parseAuthAck(const BufferPtr& buffer)
{
    VpnAuthResult result;
    if (!buffer || !takeControlHeader(buffer, [](uint8_t type) { return type == VPN_MSG_AUTH_ACK; })) {
        return result;
    }
    rapidjson::Document body;
    parseBody(buffer, body);
    const std::optional<uint32_t> status = signedPattern(body, "status");
    if (!status) {
        return result;
    }
    result.status = static_cast<uint16_t>(*status);
    if (result.status != 0) {
        if (auto code = json::unsignedMember(body, "error_code")) {
            result.errorCode = *code;
        }
        return result;
    }
    result.key = signedPattern(body, "key").value_or(0);
    result.vip = signedPattern(body, "vip").value_or(0);
    result.vgw = signedPattern(body, "vgw").value_or(0);
    result.vmask = signedPattern(body, "vmask").value_or(0);
    return result;
}

uint32_t parsePushType(const BufferPtr& buffer)
{
    if (!buffer || !takeControlHeader(buffer, [](uint8_t type) { return (type & VPN_MSG_PUSH) != 0; })) {
        return VPN_PUSH_INVALID;
    }
    rapidjson::Document body;
    parseBody(buffer, body);
    // A missing type must not read as 0, which onPushMessage() treats like a heartbeat.
    return signedPattern(body, "push-type").value_or(VPN_PUSH_INVALID);
}

uint16_t parseLogoutAck(const BufferPtr& buffer)
{
    if (!buffer || !takeControlHeader(buffer, [](uint8_t type) { return type == VPN_MSG_LOGOUT_ACK; })) {
        // The same nonzero result that parseStatus() gives for a missing status, so the caller's
        // test against 0 reports an unreadable answer as failed.
        return 5;
    }
    return parseStatus(buffer);
}

uint32_t parseVip(const BufferPtr& buffer)
{
    rapidjson::Document body;
    parseBody(buffer, body);
    return signedPattern(body, "vip").value_or(0);
}

uint16_t parseStatus(const BufferPtr& buffer)
{
    rapidjson::Document body;
    parseBody(buffer, body);
    const std::optional<uint32_t> status = signedPattern(body, "status");
    return status ? static_cast<uint16_t>(*status) : 5;
}

std::optional<uint32_t> parseErrorCode(const BufferPtr& buffer)
{
    rapidjson::Document body;
    parseBody(buffer, body);
    return json::unsignedMember(body, "error_code");
}

} // namespace VpnMessage
} // namespace kvproxy
