// The connect header's forms, the option walk, the relay's reply (whole, split, refused, with
// stream bytes behind it) and the control datagrams of the datagram tunnels.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "session/RelayConnectHeader.h"
#include "support/HexBytes.h"

namespace {

using namespace kvproxy::relay;

using kvtest::fromHex;
using kvtest::toHex;

// The smallest set of fields the writer accepts here: a session id and a 12-byte token, no
// destination, no options. Each test adds only what it checks, so the expected bytes stay the
// session entry plus the additions. The id 0x04030201 comes out as 01020304 because the expected
// text assumes a little-endian host and an id copied as it lies in memory.
ConnectFields baseFields()
{
    ConnectFields fields;
    fields.sessionId = 0x04030201;
    for (size_t i = 0; i < kTokenSize; ++i) {
        fields.token[i] = static_cast<uint8_t>(0xA0 + i);
    }
    return fields;
}

// Turns a refusal into the text "none", which can never equal a hex string, so a comparison fails
// readably instead of reading an empty optional. Only the bytes the writer counted are shown, not
// the rest of the 1024.
std::string written(const ConnectFields& fields)
{
    std::vector<uint8_t> out(1024);
    const auto size = writeConnectHeader(fields, out);
    return size ? toHex(Bytes(out.data(), *size)) : "none";
}

// The entry that opens each body: type 01, length 0x10, then 4 bytes of id and 12 of token. With
// its two leading bytes it takes 18, the number the length sums below start from.
const std::string kSession = "0110"
                             "01020304"
                             "a0a1a2a3a4a5a6a7a8a9aaab";

// The length field is 0x8000 plus the body's size, without the 6 bytes before the body. The order
// is fixed: session, destination, assigned id, the caller's options, end entry.
TEST(RelayConnectHeader, WritesEachTunnelsForm)
{
    // Two entries, 9 bytes in all: type 07 with 2 bytes and type 06 with 3. They must appear in
    // the header unchanged.
    const std::vector<uint8_t> options = fromHex("0702057806036b7273");

    ConnectFields tcp = baseFields();
    tcp.inlineDestination = true;
    // The address is handed over in network order and the port in host order: 443 is written as
    // 01bb.
    tcp.destinationAddress = htonl(0x0A000102);
    tcp.destinationPort = 443;
    // An empty list: 42 bytes with length field 0x8024.
    EXPECT_EQ(written(tcp), "aedbcbec"
                            "8024" +
                                kSession +
                                "02100002"
                                "01bb"
                                "0a000102"
                                "0000000000000000");
    // The body grows from 36 bytes by 6 for the assigned id and 9 for the options to 51, hence
    // 8033. The id's entry goes before the options.
    tcp.options = options;
    tcp.assignedId = 0x44332211;
    EXPECT_EQ(written(tcp), "aedbcbec"
                            "8033" +
                                kSession +
                                "02100002"
                                "01bb"
                                "0a000102"
                                "0000000000000000" +
                                "090411223344"
                                "0702057806036b7273");

    // Without an inline destination its 18-byte entry is left out altogether, not zeroed: 18 + 9 =
    // 27, hence 801b.
    ConnectFields udp = baseFields();
    udp.options = options;
    EXPECT_EQ(written(udp), "aedbcbec"
                            "801b" +
                                kSession + "0702057806036b7273");

    ConnectFields icmp = baseFields();
    icmp.endOfList = true;
    // The ICMP frame of an empty list: 26 bytes, length field 0x8014.
    EXPECT_EQ(written(icmp), "aedbcbec"
                             "8014" +
                                 kSession + "0600");
    // The assigned id goes in front of the end entry 0600, which has to stay last: 18 + 6 + 2 =
    // 26, hence 801a.
    icmp.assignedId = 0x0D0C0B0A;
    EXPECT_EQ(written(icmp), "aedbcbec"
                             "801a" +
                                 kSession +
                                 "09040a0b0c0d"
                                 "0600");
}

// Two separate limits: the room in the output buffer and the largest body the length field can
// state. Both are tested at the exact boundary and one byte past it.
TEST(RelayConnectHeader, RefusesHeadersThatDoNotFit)
{
    ConnectFields fields = baseFields();
    std::vector<uint8_t> out(23);
    EXPECT_FALSE(writeConnectHeader(fields, out)); // 24 bytes needed
    out.resize(24);
    EXPECT_EQ(writeConnectHeader(fields, out), 24u);

    // The length field has 15 bits: a list that would pass them is refused, not wrapped.
    const std::vector<uint8_t> huge(kMaxBodyLength - 18 + 1, 0);
    // With the 18-byte session entry the body is one byte over the maximum.
    fields.options = huge;
    // Large enough for the longest header, so the refusal below comes from the length limit and
    // not from a short buffer.
    out.resize(40000);
    EXPECT_FALSE(connectHeaderSize(fields));
    EXPECT_FALSE(writeConnectHeader(fields, out));
    // One byte less fills the body exactly to the maximum, which is still allowed.
    fields.options = Bytes(huge.data(), huge.size() - 1);
    EXPECT_EQ(writeConnectHeader(fields, out), kPrefixSize + kMaxBodyLength);
}

// The body is 18 + 3 = 21 bytes and the header 27. A reader on a stream depends on two things
// here: an incomplete header asks for more, and the size reported stops where the stream's own
// bytes begin.
TEST(RelayConnectHeader, ReadsBackWhatItWrites)
{
    ConnectFields fields = baseFields();
    const std::vector<uint8_t> options = fromHex("0b0101");
    fields.options = options;
    std::vector<uint8_t> out(64);
    const size_t size = *writeConnectHeader(fields, out);
    out.resize(size + 3); // stream bytes behind it
    // Every cut from 0 to 26 bytes counts, including those that end inside the first four bytes or
    // the length field.
    for (size_t n = 0; n < size; ++n) {
        EXPECT_EQ(readConnectHeader(Bytes(out.data(), n)).status, ConnectHeaderView::Status::NeedMore) << n;
    }
    const ConnectHeaderView view = readConnectHeader(out);
    ASSERT_EQ(view.status, ConnectHeaderView::Status::Ok);
    EXPECT_EQ(view.size, size);
    EXPECT_EQ(toHex(view.body), kSession + "0b0101");
    // A wrong fourth byte is enough to decide, before any length has arrived. In the next case the
    // first four bytes are right but the length field lacks its top bit, so it is refused rather
    // than waiting for 16 body bytes.
    EXPECT_EQ(readConnectHeader(fromHex("aedbcbed")).status, ConnectHeaderView::Status::NotHeader);
    EXPECT_EQ(readConnectHeader(fromHex("aedbcbec0010")).status, ConnectHeaderView::Status::NotHeader);
}

// One option list and what the walk should make of it. An empty optional means the option was
// absent or was ignored for a bad value or length.
struct OptionCase {
    // Becomes part of the test's name, so it must be unique in the suite and hold only letters,
    // digits and underscores.
    const char* name;
    const char* hex;
    std::optional<uint16_t> mtu;
    std::optional<std::string> tag;
    // Only the key's presence is compared, not its bytes; a value of 8 bytes counts and one of 7
    // does not.
    bool scramble;
    // The first three are set by an entry's presence, whatever its length or value: 0c0100 sets
    // its flag although the value is 0. The last one turns false when an entry claims more bytes
    // than are left.
    bool kcp, keep, icmpKcp, complete;
};

class TunnelOptionWalk : public testing::TestWithParam<OptionCase> {};

TEST_P(TunnelOptionWalk, ReadsTheOptionsATunnelUses)
{
    const OptionCase& c = GetParam();
    const TunnelOptions options = readTunnelOptions(fromHex(c.hex));
    EXPECT_EQ(options.mtu, c.mtu);
    EXPECT_EQ(options.outboundTag, c.tag);
    EXPECT_EQ(options.scrambleKey.has_value(), c.scramble);
    EXPECT_EQ(options.kcp, c.kcp);
    EXPECT_EQ(options.keepSessionOnError, c.keep);
    EXPECT_EQ(options.icmpKcp, c.icmpKcp);
    EXPECT_EQ(options.complete, c.complete);
}

// Unknown types are stepped over by their length. In "overrun" the entry 0b01 promises a byte that
// is not there, so kcp stays false while the MTU 0x0578 = 1400 is kept. In "odd_byte" the single
// 0c left over is too short for a type and a length; the walk just stops, and the list still
// counts as complete.
INSTANTIATE_TEST_SUITE_P(
    Cases, TunnelOptionWalk,
    testing::Values(OptionCase{"empty", "", {}, {}, false, false, false, false, true},
                    OptionCase{"mtu", "07020578", 1400, {}, false, false, false, false, true},
                    // An MTU of 0 would cut datagrams into empty chunks for ever: the default stays.
                    OptionCase{"mtu_zero", "07020000", {}, {}, false, false, false, false, true},
                    OptionCase{"mtu_wrong_length", "0703057800", {}, {}, false, false, false, false, true},
                    OptionCase{"key", "08080102030405060708", {}, {}, true, false, false, false, true},
                    OptionCase{"key_wrong_length", "080701020304050607", {}, {}, false, false, false, false, true},
                    OptionCase{"last_tag_wins",
                               "0a0161"
                               "0a026263",
                               {},
                               std::string("bc"),
                               false,
                               false,
                               false,
                               false,
                               true},
                    OptionCase{"flags_any_length",
                               "0b00"
                               "0c0100"
                               "0e0101",
                               {},
                               {},
                               false,
                               true,
                               true,
                               true,
                               true},
                    OptionCase{"others_skipped",
                               "021000020035"
                               "7f000001"
                               "0000000000000000"
                               "0f0101",
                               {},
                               {},
                               false,
                               false,
                               false,
                               false,
                               true},
                    // An entry that runs past the end ends the walk; what came before stands.
                    OptionCase{"overrun",
                               "07020578"
                               "0b01",
                               1400,
                               {},
                               false,
                               false,
                               false,
                               false,
                               false},
                    OptionCase{"overrun_first", "0a05616263", {}, {}, false, false, false, false, false},
                    OptionCase{"odd_byte",
                               "0b0101"
                               "0c",
                               {},
                               {},
                               false,
                               true,
                               false,
                               false,
                               true}),
    [](const testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

// The code is the reply's second byte once it has been judged, otherwise 0. The size is what the
// caller has to strip from the stream: 14 for an accepted reply and 0 for every other outcome.
struct ReplyCase {
    const char* name;
    const char* hex;
    ReplyView::Status status;
    uint8_t code;
    size_t size;
};

class ConnectReply : public testing::TestWithParam<ReplyCase> {};

// A refusal is known from two bytes and a foreign first byte from one, so neither waits for all
// 14; only an acceptance does, since it carries the assigned id in its last 4 bytes.
TEST_P(ConnectReply, JudgesTheBytesAtTheFront)
{
    const ReplyCase& c = GetParam();
    const ReplyView view = readConnectReply(fromHex(c.hex));
    EXPECT_EQ(view.status, c.status);
    EXPECT_EQ(view.code, c.code);
    EXPECT_EQ(view.size, c.size);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectReply,
    testing::Values(ReplyCase{"nothing", "", ReplyView::Status::NeedMore, 0, 0},
                    ReplyCase{"first_byte", "05", ReplyView::Status::NeedMore, 0, 0},
                    ReplyCase{"thirteen", "05000000000000000000112233", ReplyView::Status::NeedMore, 0, 0},
                    ReplyCase{"accepted", "0500000000000000000011223344", ReplyView::Status::Accepted, 0, 14},
                    ReplyCase{"with_stream", "0500000000000000000011223344abcd", ReplyView::Status::Accepted, 0, 14},
                    ReplyCase{"refused_early", "0501", ReplyView::Status::Refused, 1, 0},
                    ReplyCase{"closed", "0503000000000000000011223344", ReplyView::Status::Refused, 3, 0},
                    ReplyCase{"not_reply", "04000000000000000000112233", ReplyView::Status::NotReply, 0, 0}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST(ConnectReply, AReplySplitAcrossReadsIsAcceptedOnceWhole)
{
    // The relay's 14 bytes may arrive in any pieces; a tunnel that judged the first piece alone
    // would end a flow the relay accepted.
    const std::vector<uint8_t> stream = fromHex("05000000000000000000deadbeef"
                                                "6869");
    for (size_t have = 0; have < kReplySize; ++have) {
        EXPECT_EQ(readConnectReply(Bytes(stream.data(), have)).status, ReplyView::Status::NeedMore) << have;
    }
    const ReplyView view = readConnectReply(stream);
    // Stops the test on any other status, because the size used below to find the stream bytes is
    // meaningful only for an accepted reply.
    ASSERT_EQ(view.status, ReplyView::Status::Accepted);
    const uint8_t id[4] = {0xde, 0xad, 0xbe, 0xef};
    EXPECT_EQ(std::memcmp(&view.assignedId, id, 4), 0); // kept as received
    EXPECT_EQ(toHex(Bytes(stream).subspan(view.size)), "6869");
}

// A datagram arrives whole, so the length must be exactly 14; the stream reply, by contrast, may
// have more bytes behind it.
TEST(ControlDatagram, OnlyFourteenBytesStartingWithFiveAreControl)
{
    EXPECT_FALSE(readControlDatagram(fromHex("05000000000000000000112233")));
    EXPECT_FALSE(readControlDatagram(fromHex("050000000000000000001122334455")));
    EXPECT_FALSE(readControlDatagram(fromHex("0400000000000000000011223344")));
    const auto accept = readControlDatagram(fromHex("0500000000000000000011223344"));
    ASSERT_TRUE(accept);
    EXPECT_EQ(accept->code, 0);
    // The id is held in network order, so it needs ntohl before it can be compared as a number.
    EXPECT_EQ(ntohl(accept->assignedId), 0x11223344u);
    EXPECT_EQ(readControlDatagram(fromHex("0503000000000000000000000000"))->code, 3);
    // The notice we send has the same 14-byte shape, but its second byte is 0 and an 8 stands in
    // the fourth, unlike the relay's close with code 3.
    EXPECT_EQ(toHex(closeNotice()), "0500000800000000000000000000");
}

} // namespace
