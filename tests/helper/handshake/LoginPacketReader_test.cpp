// The login packet reader on hand-written bytes: framing at the front of a stream, option and
// record walks that stop at bad lengths, and the decoders of each packet kind.
#include "handshake/LoginPacketReader.h"

#include <gtest/gtest.h>

#include "HandshakeRecorder.h"

namespace kvproxy::login {
namespace {

using kvtest::fromHex;

// Turns hex text into bytes, runs one reader function on them and compares the fields that come
// back. view() lends a test's byte vector to the reader without copying it, and copy() turns a
// returned view into a vector that can be compared or printed. Packets, options and tokens point
// into the lent bytes, so the vector has to be a named local that outlives them. Packet decoders
// get their input from readPacket first, while the walkers, the port list and the session token
// are given bare data.
Bytes view(const kvtest::Bytes& bytes)
{
    return Bytes(bytes.data(), bytes.size());
}

kvtest::Bytes copy(Bytes bytes)
{
    return kvtest::Bytes(bytes.begin(), bytes.end());
}

struct FramingCase {
    const char* name;
    const char* hex;
    ReadStatus status;
    size_t wireSize; // for Packet
};

class Framing : public ::testing::TestWithParam<FramingCase> {};

TEST_P(Framing, FramesThePacketAtTheFront)
{
    const kvtest::Bytes bytes = fromHex(GetParam().hex);
    const ReadResult result = readPacket(view(bytes));
    EXPECT_EQ(result.status, GetParam().status);
    if (GetParam().status == ReadStatus::Packet) {
        EXPECT_EQ(result.packet.wireSize(), GetParam().wireSize);
        // wireSize counts the 5 header bytes too. BodyComplete has length 8, so 9 bytes on the
        // wire and 4 of data; its tenth byte belongs to whatever follows.
        EXPECT_EQ(result.packet.data.size(), GetParam().wireSize - kHeaderSize);
    }
}

// The rows sit on the limits of the length field. 4 is the smallest length, so 3 is malformed.
// 0x07ff is 2047, which makes 2048 bytes on the wire and may still arrive, so the reader asks for
// more; 0x0800 makes 2049 and is refused at once, however few bytes are there.
INSTANTIATE_TEST_SUITE_P(
    LoginPacketReader, Framing,
    ::testing::Values(FramingCase{"Empty", "", ReadStatus::NeedMore, 0},
                      FramingCase{"FourHeaderBytes", "01 07 00 00", ReadStatus::NeedMore, 0},
                      FramingCase{"HeartbeatAlone", "01 07 2a 00 04", ReadStatus::Packet, 5},
                      FramingCase{"HeartbeatThenMore", "01 07 2a 00 04 01 08", ReadStatus::Packet, 5},
                      FramingCase{"BodyMissing", "03 02 01 00 08 04 aa bb", ReadStatus::NeedMore, 0},
                      FramingCase{"BodyComplete", "03 02 01 00 08 04 aa bb cc dd", ReadStatus::Packet, 9},
                      FramingCase{"LengthBelowHeader", "01 07 00 00 03", ReadStatus::Malformed, 0},
                      FramingCase{"LengthZero", "00 00 00 00 00", ReadStatus::Malformed, 0},
                      FramingCase{"LongerThanBuffer", "01 02 00 08 00", ReadStatus::Malformed, 0},
                      FramingCase{"ExactlyBufferSize", "01 02 00 07 ff", ReadStatus::NeedMore, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// An option's length covers its own type and length bytes, so 02 05 01 02 21 has a value of three
// bytes. A length of 1 cannot hold those two bytes and ends as Overrun, as does a lone type byte.
// Options in front of the bad one are still delivered.
TEST(LoginPacketReader, OptionWalkStopsAtZeroLengthAndOverrun)
{
    struct Case {
        const char* hex;
        std::vector<uint8_t> types;
        OptionWalker::End end;
    } cases[] = {
        {"", {}, OptionWalker::End::Done},
        {"02 05 01 02 21 03 03 03", {2, 3}, OptionWalker::End::Done},
        {"02 05 01 02 21 07 00 03 03 03", {2}, OptionWalker::End::ZeroLength},
        {"02 05 01 02 21 07 09 00 00", {2}, OptionWalker::End::Overrun},
        {"07 01 05 04", {}, OptionWalker::End::Overrun},
        {"02 05 01 02 21 03", {2}, OptionWalker::End::Overrun},
    };
    for (const Case& c : cases) {
        const kvtest::Bytes bytes = fromHex(c.hex);
        OptionWalker walker(view(bytes));
        Option option;
        std::vector<uint8_t> types;
        while (walker.next(option)) {
            types.push_back(option.type);
        }
        EXPECT_EQ(types, c.types) << c.hex;
        EXPECT_EQ(walker.end(), c.end) << c.hex;
    }
}

// A record's length counts its value only, unlike an option's. Here 02 00 is passed over, 03 02 aa
// bb and 05 01 cc are returned, and 02 09 01 ends the walk because 9 bytes are announced and one
// is left.
TEST(LoginPacketReader, RecordsOfLengthZeroAreSkipped)
{
    const kvtest::Bytes bytes = fromHex("02 00 03 02 aa bb 05 01 cc 02 09 01");
    RecordWalker records(view(bytes));
    Option record;
    std::vector<std::pair<uint8_t, std::string>> seen;
    while (records.next(record)) {
        seen.emplace_back(record.type, kvtest::toHex(copy(record.value)));
    }
    const std::vector<std::pair<uint8_t, std::string>> expected = {{3, "aa bb"}, {5, "cc"}};
    EXPECT_EQ(seen, expected);
}

// The first byte announces the number of ports, and each port takes two bytes, high byte first: 0b
// b9 is 3001. The announced number is kept as read, even when fewer ports are stored; a trailing
// odd byte yields no port.
TEST(LoginPacketReader, PortListsTakeAtMostFourPortsThatArePresent)
{
    struct Case {
        const char* hex;
        size_t announced;
        std::vector<uint16_t> ports;
    } cases[] = {
        {"06 0b b9 0b ba 0b bb 0b bc 0b bd 0b be", 6, {3001, 3002, 3003, 3004}},
        {"02 0b b9 0b ba", 2, {3001, 3002}},
        {"03 0b b9 0b", 3, {3001}}, // announces more than the option holds
        {"00", 0, {}},
        {"", 0, {}},
    };
    for (const Case& c : cases) {
        const kvtest::Bytes bytes = fromHex(c.hex);
        const PortList list = readPortList(view(bytes));
        EXPECT_EQ(list.announced, c.announced) << c.hex;
        EXPECT_EQ(std::vector<uint16_t>(list.ports, list.ports + list.count), c.ports) << c.hex;
    }
}

// The old layout is cause, message length, message; the new one has an error code after the cause.
// The bytes do not say which applies, so the caller has to. A message length beyond the packet is
// cut to what is there: 0x40 announced with one byte present gives "a".
TEST(LoginPacketReader, TerminateLayoutFollowsThePeerVersion)
{
    struct Case {
        const char* name;
        const char* hex;
        bool newLayout;
        bool read;
        uint16_t cause;
        uint16_t code;
        std::string message;
    } cases[] = {
        {"Old", "01 05 11 00 0b 00 01 00 03 62 79 65", false, true, 1, 0, "bye"},
        {"New", "01 05 11 00 0d 00 01 00 07 00 03 62 79 65", true, true, 1, 7, "bye"},
        {"CauseAboveSixReadsZero", "01 05 11 00 0a 00 09 00 07 00 00", true, true, 0, 7, ""},
        {"MessageLongerThanPacket", "01 05 11 00 0b 00 02 00 07 00 40 61", true, true, 2, 7, "a"},
        {"NewLayoutTooShort", "01 05 11 00 08 00 01 00 07", true, false, 0, 0, ""},
        {"OldLayoutTooShort", "01 05 11 00 07 00 01 00", false, false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        const kvtest::Bytes bytes = fromHex(c.hex);
        const ReadResult framed = readPacket(view(bytes));
        ASSERT_EQ(framed.status, ReadStatus::Packet) << c.name;
        const TerminateFields fields = readTerminate(framed.packet, c.newLayout);
        EXPECT_EQ(fields.read, c.read) << c.name;
        EXPECT_EQ(fields.cause, c.cause) << c.name;
        EXPECT_EQ(fields.errorCode, c.code) << c.name;
        const kvtest::Bytes message = copy(fields.message);
        EXPECT_EQ(std::string(message.begin(), message.end()), c.message) << c.name;
    }
}

// PAP results carry a count byte before their data, while CHAP codes 3 and 4 use all the data as
// it stands. The later forms put a two-byte error code and a count first: 13 89 01 21 is error
// 5001 with the text 21. Failures without a code of their own report kAuthFailed.
TEST(LoginPacketReader, AuthenticationResultsByProtocolAndCode)
{
    struct Case {
        const char* name;
        const char* hex;
        AuthResult::Kind kind;
        const char* data; // hex of the data or the message
        uint16_t errorCode;
    } cases[] = {
        {"PapSuccess", "03 02 01 00 0a 05 04 03 02 01 aa", AuthResult::Success, "04 03 02 01 aa", 0},
        {"PapSuccessV2", "03 04 01 00 0b 00 00 04 01 02 03 04", AuthResult::Success, "01 02 03 04", 0},
        {"PapSuccessV3", "06 06 01 00 0b 00 00 04 02 02 aa bb", AuthResult::SuccessRecords, "02 02 aa bb", 0},
        {"PapFailure", "02 03 01 00 07 02 6e 6f", AuthResult::Failure, "6e 6f", kAuthFailed},
        {"PapFailureV2", "03 05 01 00 08 ea 03 01 78", AuthResult::Failure, "78", 0xEA03},
        {"PapDataClamped", "03 02 01 00 06 09 aa", AuthResult::Success, "aa", 0},
        {"PapRequestIgnored", "03 01 00 00 06 00 00", AuthResult::Ignored, "", 0},
        {"ChapSuccess", "04 03 01 00 08 01 00 00 00", AuthResult::Success, "01 00 00 00", 0},
        {"ChapFailure", "04 04 01 00 06 6e 6f", AuthResult::Failure, "6e 6f", kAuthFailed},
        {"ChapFailureV2", "04 06 01 00 08 13 89 01 21", AuthResult::Failure, "21", 5001},
        {"ChapSuccessV3", "04 07 01 00 09 00 00 02 03 00", AuthResult::SuccessRecords, "03 00", 0},
        {"ChapResponseIgnored", "04 02 01 00 05 00", AuthResult::Ignored, "", 0},
    };
    for (const Case& c : cases) {
        const kvtest::Bytes bytes = fromHex(c.hex);
        const ReadResult framed = readPacket(view(bytes));
        ASSERT_EQ(framed.status, ReadStatus::Packet) << c.name;
        const AuthResult result =
            framed.packet.protocol == kProtoChap ? readChapResult(framed.packet) : readPapResult(framed.packet);
        EXPECT_EQ(result.kind, c.kind) << c.name;
        // One table column serves two fields: failures are compared by message, the other kinds by
        // data.
        EXPECT_EQ(kvtest::toHex(copy(result.kind == AuthResult::Failure ? result.message : result.data)),
                  kvtest::toHex(fromHex(c.data)))
            << c.name;
        EXPECT_EQ(result.errorCode, c.errorCode) << c.name;
    }
}

// The identifier is read low byte first here, whereas the option in a reconnect request has it
// high byte first.
TEST(LoginPacketReader, SessionTokenIdIsLeastSignificantByteFirst)
{
    const kvtest::Bytes bytes = fromHex("01 02 03 04 aa bb");
    const SessionToken token = readSessionToken(view(bytes));
    ASSERT_TRUE(token.valid);
    EXPECT_EQ(token.id, 0x04030201u);
    EXPECT_EQ(kvtest::toHex(copy(token.token)), "aa bb");
    const kvtest::Bytes shortData = fromHex("01 02 03");
    EXPECT_FALSE(readSessionToken(view(shortData)).valid);
}

// Bytes after the counted value, here 6e 6d, are left out of it. A value shorter than its count is
// invalid rather than cut, since a hash over part of a challenge could not match.
TEST(LoginPacketReader, ChapChallengeNeedsItsWholeValue)
{
    const kvtest::Bytes good = fromHex("04 01 07 00 0a 03 aa bb cc 6e 6d");
    const kvtest::Bytes cut = fromHex("04 01 07 00 07 05 aa bb");
    const kvtest::Bytes empty = fromHex("04 01 07 00 05 00");
    const ChapChallenge challenge = readChapChallenge(readPacket(view(good)).packet);
    ASSERT_TRUE(challenge.valid);
    EXPECT_EQ(kvtest::toHex(copy(challenge.value)), "aa bb cc");
    EXPECT_FALSE(readChapChallenge(readPacket(view(cut)).packet).valid);
    EXPECT_FALSE(readChapChallenge(readPacket(view(empty)).packet).valid);
}

// The option of type 5 between the identifier and the token is noted in unknownType and does not
// stop the walk.
TEST(LoginPacketReader, ReconnectRequestOptions)
{
    const kvtest::Bytes bytes = fromHex("01 09 00 00 11 01 06 04 03 02 01 05 03 00 02 04 aa bb");
    const ReconnectRequest request = readReconnectRequest(readPacket(view(bytes)).packet);
    EXPECT_TRUE(request.hasId);
    EXPECT_TRUE(request.hasToken);
    EXPECT_EQ(request.tokenId, 0x04030201u);
    EXPECT_EQ(kvtest::toHex(copy(request.token)), "aa bb");
    EXPECT_EQ(request.unknownType, 5);
}

// A version option gives 2, an authentication option 3, and another type or no option 4. In the
// third row type 7 follows the version option, so the result is 4, not 2.
TEST(LoginPacketReader, RefusalCodeFollowsTheLastOption)
{
    struct Case {
        const char* hex;
        uint16_t code;
    } cases[] = {
        {"01 03 00 00 09 02 05 01 03 00", 2},
        {"01 04 00 00 07 03 03 05", 3},
        {"01 04 00 00 0d 02 05 01 03 00 07 04 05 dc", 4},
        {"01 03 00 00 04", 4},
    };
    for (const Case& c : cases) {
        const kvtest::Bytes bytes = fromHex(c.hex);
        EXPECT_EQ(refusalCode(readPacket(view(bytes)).packet), c.code) << c.hex;
    }
}

} // namespace
} // namespace kvproxy::login
