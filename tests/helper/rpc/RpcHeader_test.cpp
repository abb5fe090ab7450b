// The hand-over wire forms read from captured bytes: the flow header, the TCP bind request and
// its response, and the reply header the engine writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rpc/RpcHeader.h"
#include "support/HexBytes.h"

namespace kvproxy {
namespace {

// One header given as hex, with whether it can be read and the fields it should give. `expected`
// is compared only when `readable` is true, so a case that is too short leaves it default.
struct HeaderCase {
    const char* name;
    const char* hex;
    bool readable;
    RpcHeader expected;
};

class RpcHeaderRead : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(RpcHeaderRead, FieldsComeFromTheirOffsetsInTheirByteOrder)
{
    const std::vector<uint8_t> bytes = kvtest::fromHex(GetParam().hex);
    const auto header = readRpcHeader(bytes.data(), bytes.size());
    ASSERT_EQ(header.has_value(), GetParam().readable);
    // An input that is rightly refused has no fields to compare, and reading through the empty
    // optional would be undefined.
    if (!header) {
        return;
    }
    const RpcHeader& want = GetParam().expected;
    EXPECT_EQ(header->kind, want.kind);
    EXPECT_EQ(header->action, want.action);
    EXPECT_EQ(header->port, want.port);
    EXPECT_EQ(header->address, want.address);
    EXPECT_EQ(header->gameId, want.gameId);
    EXPECT_EQ(header->isGame, want.isGame);
    // Neither field alone marks an echo flow: Action4Kind0 carries action 4 too, but its kind 0
    // must keep `isIcmp()` false.
    EXPECT_EQ(header->isIcmp(), want.kind == 1 && want.action == 4);
}

// Port and address are big-endian, action and game id little-endian: 1b58 reads as 7000, while
// 04030201 reads as 0x01020304. FifteenBytes lacks only the final is-game byte, the shortest cut
// that must be refused.
INSTANTIATE_TEST_SUITE_P(Cases, RpcHeaderRead,
                         ::testing::Values(
                             // kind 0, action 0, port 7000, 10.77.2.2, game 0x01020304, game flow; stream bytes behind
                             HeaderCase{"TcpHeader", "00 00000000 1b58 0a4d0202 04030201 01 474554", true,
                                        RpcHeader{0, 0, 7000, 0x0A4D0202, 0x01020304, 1}},
                             HeaderCase{"IcmpFlow", "01 04000000 0000 0a0a0a01 07000000 00", true,
                                        RpcHeader{1, 4, 0, 0x0A0A0A01, 7, 0}},
                             // action 4 with kind 0 is a UDP flow
                             HeaderCase{"Action4Kind0", "00 04000000 0035 08080808 00000000 00", true,
                                        RpcHeader{0, 4, 53, 0x08080808, 0, 0}},
                             HeaderCase{"LittleEndianAction", "00 01000100 0001 00000001 ffffffff ff", true,
                                        RpcHeader{0, 0x00010001, 1, 1, 0xFFFFFFFF, 0xFF}},
                             HeaderCase{"FifteenBytes", "00 00000000 1b58 0a4d0202 04030201", false, RpcHeader{}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RpcHeader, TheActionNeedsFiveBytes)
{
    // The action lies behind the kind byte, at offsets 1 to 4, so a length of 4 cuts off its last
    // byte.
    const std::vector<uint8_t> bytes = kvtest::fromHex("09 02000000");
    EXPECT_EQ(readRpcAction(bytes.data(), bytes.size()), 2u);
    EXPECT_FALSE(readRpcAction(bytes.data(), 4).has_value());
}

TEST(RpcHeader, TcpBindRequestOf28BytesAndItsResponse)
{
    // action 2, six unread bytes, game 9, game flow, local 127.0.0.1:40000, remote 203.0.113.9:443,
    // then bytes that the response keeps.
    std::vector<uint8_t> request =
        kvtest::fromHex("05 02000000 aabbccddeeff 09000000 01 9c40 01bb 7f000001 cb007109 7461696c");
    // The ports start at offset 16 and the addresses at 20, all big-endian: 9c40 is 40000. The
    // remote address ends the 28 bytes, so a length of 27 must fail.
    const auto bind = readRpcTcpBind(request.data(), request.size());
    ASSERT_TRUE(bind.has_value());
    EXPECT_EQ(bind->gameId, 9u);
    EXPECT_EQ(bind->isGame, 1);
    EXPECT_EQ(bind->localPort, 40000);
    EXPECT_EQ(bind->remotePort, 443);
    EXPECT_EQ(bind->localAddress, 0x7F000001u);
    EXPECT_EQ(bind->remoteAddress, 0xCB007109u);
    EXPECT_FALSE(readRpcTcpBind(request.data(), 27).has_value());

    // The response is made in place, so the request is kept apart for the comparison.
    std::vector<uint8_t> response = request;
    makeRpcTcpBindResponse(response.data(), response.size());
    EXPECT_EQ(readRpcAction(response.data(), response.size()), RpcHeader::kTcpBindResponse);
    // Putting back the action's low byte alone must restore the whole buffer, which shows that its
    // upper three bytes, the unread six and the tail stayed as they were.
    response[1] = request[1];
    EXPECT_EQ(response, request) << "only the action changes";
}

TEST(RpcHeader, ReplyHeaderBytes)
{
    // The 0xEE fill exposes any byte the writer leaves unset, such as the zero kind or is-game
    // byte.
    std::vector<uint8_t> reply(16, 0xEE);
    writeRpcReplyHeader(reply.data(), 7001, 0x0A4D0202, RpcHeader::kReplyGameId);
    // Action 1 marks a header on each datagram; e8030000 is game id 1000, little-endian.
    EXPECT_EQ(reply, kvtest::fromHex("00 01000000 1b59 0a4d0202 e8030000 00"));
}

} // namespace
} // namespace kvproxy
