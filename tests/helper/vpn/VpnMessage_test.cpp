// The VPN mode's packages: built headers and bodies read back field by field, the login's
// encryption checked against openssl, and every reader's answer to short or malformed packets.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "client/BufferManager.h"
#include "support/Command.h"
#include "support/HexBytes.h"
#include "support/TempDir.h"
#include "vpn/VpnMessage.h"

namespace kvproxy {
namespace {

BufferPtr frame()
{
    return Singleton<BufferManager>::instance()->allocateFrame();
}

// Appends by explicit length, so zero bytes inside `bytes` reach the packet. The headers made by
// `control` depend on this.
BufferPtr packetOf(const std::string& bytes)
{
    BufferPtr buffer = frame();
    buffer->append(bytes.data(), bytes.size());
    return buffer;
}

// A control packet of `type` with `body`, header bytes as a server writes them.
BufferPtr control(uint8_t type, const std::string& body)
{
    // The header is 16 bytes and only bytes 0, 1 and 8 are set. The length at bytes 2 and 3 stays
    // zero, so the readers tested with this packet have to give their answers without a true
    // length there.
    std::string packet(16, '\0');
    packet[0] = 1;
    packet[1] = 1;
    packet[8] = static_cast<char>(type);
    return packetOf(packet + body);
}

// The packet must hold at least a whole control header; on a shorter one the size subtraction
// would wrap around.
std::string bodyOf(const BufferPtr& packet)
{
    return std::string(reinterpret_cast<const char*>(packet->data()) + kVpnControlHeaderSize,
                       packet->size() - kVpnControlHeaderSize);
}

// The same 16 bytes are passed to openssl as hex digits in the login test, so the two have to
// change together.
const VpnAuthKey kKey = {0x4b, 0xe0, 0x7a, 0x1f, 0xd3, 0xc8, 0x6e, 0x20,
                         0xb9, 0xf1, 0xa7, 0xc4, 0xe6, 0xd0, 0x5f, 0x38};

TEST(VpnMessage, ControlHeaderFieldsAndPushBodies)
{
    BufferPtr packet = frame();
    const size_t length = VpnMessage::buildHeartbeat(packet, 0x0A080002);
    // The builder returns the length of the whole packet, header included, and the header carries
    // that same number at bytes 2 and 3, low byte first.
    ASSERT_EQ(length, packet->size());
    const uint8_t* bytes = packet->data();
    EXPECT_EQ(bytes[0], VPN_PACKAGE_CONTROL);
    EXPECT_EQ(bytes[1], 1);
    EXPECT_EQ(bytes[2] | bytes[3] << 8, static_cast<int>(length));
    EXPECT_EQ(bytes[8], VPN_MSG_PUSH);
    const std::string body = bodyOf(packet);
    // `rfind` with position 0 matches only at the start of the body. The comparison ends before
    // the time, whose value changes from run to run; 168296450 is 0x0A080002 in decimal.
    EXPECT_EQ(body.rfind(R"({"push-type":4,"vip":168296450,"time":)", 0), 0u) << body;

    BufferPtr logout = frame();
    VpnMessage::buildLogout(logout, 7);
    EXPECT_EQ(logout->data()[8], VPN_MSG_LOGOUT);
    // The closing brace in the expected text pins these two as the last members of the object,
    // whatever comes before them.
    EXPECT_NE(bodyOf(logout).find(R"("vip":7,"push-type":2})"), std::string::npos) << bodyOf(logout);
}

// The login as a server reads it: Base64, then AES-128-CBC under the key with the IV made of the
// identity constant and the body's time, zero padding.
TEST(VpnMessage, TheLoginDecryptsToTheLoginTextWithOpenssl)
{
    const std::string login = R"({"user-name":"player","password":"p","client-mode":"TUN"})";
    BufferPtr packet = frame();
    VpnMessage::buildAuth(packet, login, kKey);
    EXPECT_EQ(packet->data()[8], VPN_MSG_AUTH);
    const std::string body = bodyOf(packet);
    // 8 is the length of the text searched for, so `start` is the first Base64 character; the 7
    // added for the time below works the same way.
    const size_t start = body.find("\"auth\":\"") + 8;
    const std::string base64 = body.substr(start, body.find('"', start) - start);
    const size_t timeAt = body.find("\"time\":") + 7;
    const unsigned time = static_cast<unsigned>(std::stoul(body.substr(timeAt)));
    char iv[17];
    // Two numbers of eight hex digits each give 16 characters, and the characters themselves are
    // the 16 bytes of the IV; the 17th byte of the array is for the terminator. The loop below
    // writes each character as two hex digits because openssl takes its IV in hex.
    std::snprintf(iv, sizeof(iv), "%08x%08x", kVpnIdentityKey, time);
    std::string ivHex;
    for (int i = 0; i < 16; ++i) {
        char two[3];
        std::snprintf(two, sizeof(two), "%02x", static_cast<unsigned char>(iv[i]));
        ivHex += two;
    }
    kvtest::TempDir dir;
    kvtest::writeText(dir.file("auth.b64"), base64 + "\n");
    const kvtest::CommandResult plain =
        kvtest::runCommand({"openssl", "enc", "-d", "-aes-128-cbc", "-nopad", "-a", "-A", "-K",
                            "4be07a1fd3c86e20b9f1a7c4e6d05f38", "-iv", ivHex, "-in", dir.file("auth.b64")});
    ASSERT_EQ(plain.status, 0) << plain.output;
    // `-nopad` leaves the padding in the output, so only the front is compared with the login. Its
    // 57 characters fill four blocks of 16, which gives the 64 bytes checked next.
    EXPECT_EQ(plain.output.substr(0, login.size()), login);
    EXPECT_EQ(plain.output.size(), 64u) << "zero-padded to whole blocks";
}

// Without a cipher to encrypt with (every implementation refused by the library's default
// properties) no login is built: one with an empty "auth" would only be refused by the server.
TEST(VpnMessage, ALoginThatCannotBeEncryptedIsNotBuilt)
{
    // This changes the default library context, which the whole process shares. The checks up to
    // the restoring call are EXPECTs, so a failure among them still reaches it; otherwise later
    // tests would run without a cipher.
    ASSERT_EQ(EVP_set_default_properties(nullptr, "provider=none-such"), 1);
    BufferPtr packet = frame();
    const size_t before = packet->size();
    EXPECT_THROW(VpnMessage::buildAuth(packet, R"({"user-name":"player"})", kKey), std::runtime_error);
    EXPECT_EQ(packet->size(), before) << "nothing of a login was written";
    ASSERT_EQ(EVP_set_default_properties(nullptr, ""), 1);
    packet = frame();
    EXPECT_GT(VpnMessage::buildAuth(packet, R"({"user-name":"player"})", kKey), 0u);
}

TEST(VpnMessage, LoginTextLengthsGiveWholeBlocks)
{
    // Pairs of text length and Base64 length. An empty text gives no block, 16 characters give
    // exactly one block (16 bytes, 24 in Base64) with no extra padding block, and 17 give two (32
    // bytes, 44 in Base64).
    const std::pair<size_t, size_t> cases[] = {{0, 0}, {16, 24}, {17, 44}};
    for (const auto& [textLength, base64Length] : cases) {
        BufferPtr packet = frame();
        VpnMessage::buildAuth(packet, std::string(textLength, 'x'), kKey);
        const std::string body = bodyOf(packet);
        const size_t start = body.find("\"auth\":\"") + 8;
        EXPECT_EQ(body.find('"', start) - start, base64Length) << body;
    }
}

TEST(VpnMessage, ShortPacketsCarryTheDefaultCheckValue)
{
    // 36 bytes of control packet: the default; 37 bytes: a computed one.
    for (size_t bodyLength : {20u, 21u}) {
        std::vector<uint8_t> packet(16 + bodyLength, 0x41);
        const uint16_t check = VpnMessage::checkValue(packet.data(), packet.size(), 16, kVpnIdentityKey);
        if (bodyLength == 20) {
            EXPECT_EQ(check, kVpnDefaultCheck);
        }
    }
    // At 60 bytes both packets are past the length that gets the default value, which would make
    // them equal whatever they held.
    std::vector<uint8_t> a(60, 1);
    std::vector<uint8_t> b(60, 1);
    b[20] = 9; // not among the words the value reads
    EXPECT_EQ(VpnMessage::checkValue(a.data(), a.size(), 16, kVpnIdentityKey),
              VpnMessage::checkValue(b.data(), b.size(), 16, kVpnIdentityKey));
}

// One login answer and the fields expected from it. `name` becomes part of the test's name, so it
// has to be unique and made of letters and digits.
struct AuthCase {
    const char* name;
    std::string body;
    uint16_t status;
    uint32_t vip;
    uint32_t errorCode;
};

class VpnAuthAck : public ::testing::TestWithParam<AuthCase> {};

TEST_P(VpnAuthAck, TheAnswerIsReadMemberByMember)
{
    BufferPtr packet = control(VPN_MSG_AUTH_ACK, GetParam().body);
    const VpnAuthResult result = VpnMessage::parseAuthAck(packet);
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.vip, GetParam().vip);
    EXPECT_EQ(result.errorCode, GetParam().errorCode);
}

// A refused login gives its error code but not its address: the 9 comes back as 0. Status 65536 is
// 0x10000, whose low 16 bits are 0, so it reads as accepted, while 3000000000 does not fit a
// signed 32-bit integer and gives 5, as a body that cannot be parsed does.
INSTANTIATE_TEST_SUITE_P(
    Cases, VpnAuthAck,
    ::testing::Values(AuthCase{"Accepted", R"({"status":0,"key":5,"vip":168296450,"vgw":1,"vmask":2})", 0, 168296450,
                               0},
                      AuthCase{"NegativeVipIsItsPattern", R"({"status":0,"vip":-1})", 0, 0xFFFFFFFF, 0},
                      AuthCase{"Refused", R"({"status":3,"error_code":7,"vip":9})", 3, 0, 7},
                      AuthCase{"StatusLow16Bits", R"({"status":65536})", 0, 0, 0},
                      AuthCase{"StatusOutOfRange", R"({"status":3000000000})", 5, 0, 0},
                      AuthCase{"NotJson", "{", 5, 0, 0}, AuthCase{"BodyMissing", "", 5, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VpnMessage, ReadersAnswerFixedValuesAndKeepHeadersTheyDoNotRead)
{
    // A push is any control type with the bit of 4.
    for (uint8_t type : {5, 12}) {
        // 5 is binary 0101 and 12 is 1100, so both have the bit; 8 (1000) and 10 (1010) below do
        // not.
        BufferPtr push = control(type, R"({"push-type":3})");
        EXPECT_EQ(VpnMessage::parsePushType(push), 3u) << static_cast<int>(type);
    }
    for (uint8_t type : {8, 10}) {
        BufferPtr other = control(type, R"({"push-type":3})");
        EXPECT_EQ(VpnMessage::parsePushType(other), VPN_PUSH_INVALID);
        EXPECT_EQ(other->size(), 16u + 15u) << "header kept";
    }
    // The type of a control packet with the shortest body is read from its header.
    BufferPtr shortPush = control(VPN_MSG_PUSH, "{}");
    EXPECT_EQ(VpnMessage::controlType(shortPush), VPN_MSG_PUSH);
    // 15 bytes are one short of a control header, so the type is 0 although byte 8 is present.
    EXPECT_EQ(VpnMessage::controlType(packetOf(std::string(15, '\x01'))), 0);
    EXPECT_EQ(VpnMessage::packageType(packetOf("\x02\x01\x00")), VPN_PACKAGE_UNKNOWN);
    EXPECT_EQ(VpnMessage::parseLogoutAck(control(VPN_MSG_LOGOUT_ACK, R"({"status":0})")), 0);
    // The body says status 0, but the type is not a logout answer, so the result is 5.
    EXPECT_EQ(VpnMessage::parseLogoutAck(control(VPN_MSG_AUTH_ACK, R"({"status":0})")), 5);
    BufferPtr offline = control(VPN_MSG_PUSH, R"({"push-type":3,"error_code":-4})");
    // The push type is read first and the error code then comes from the same buffer, the order
    // the fuzz target also keeps. A negative code gives no value.
    VpnMessage::parsePushType(offline);
    EXPECT_FALSE(VpnMessage::parseErrorCode(offline).has_value());
}

TEST(VpnMessage, DataHeaderFields)
{
    BufferPtr packet = packetOf(std::string(100, 'p'));
    // The header goes in front of the 100 bytes already there, hence the total of 124. The
    // fragment byte holds the 11 shifted left by one with the flag in the lowest bit: 11 * 2 + 1 =
    // 23.
    VpnMessage::buildDataHeader(packet, 0x1234, 0x01020304, 11, true);
    const auto header = VpnMessage::dataHeader(packet);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->totalLength, 124);
    EXPECT_EQ(header->fragmentByte, 23);
    EXPECT_EQ(header->packetId, 0x01020304u);
    EXPECT_EQ(packet->data()[0], VPN_PACKAGE_DATA);
    // 23 bytes are one short of the 24-byte data header.
    EXPECT_FALSE(VpnMessage::dataHeader(packetOf(std::string(23, '\x02'))).has_value());
}

} // namespace
} // namespace kvproxy
