// The segment reader over captured and hand-made datagrams, the writer against the reader, and the
// CTL PUSH option walk.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kcp/KcpSegmentCodec.h"

namespace {

using kvproxy::KcpSegmentStatus;

// Takes two digits per byte, so "5cce" gives 0x5C, 0xCE. The loop needs a full pair: an odd last
// digit is dropped, and an empty string gives an empty vector, which the "empty" rows rely on.
std::vector<uint8_t> fromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// One datagram and what reading it must give. Numbers on the wire are little-endian: in the first
// captured row 5cce15f0 is conv 0xf015ce5c, 51 is command 81, 00 is frg, 0002 is a window of 512
// and dd030000 is ts 989.
struct ReadCase {
    const char* name;
    const char* hex;
    uint32_t conv;
    KcpSegmentStatus status;
    uint8_t cmd;
    uint16_t wnd;
    uint32_t ts, sn, una, len;
    // Bytes left after the first segment, compared for Ok rows alone. They need not form a whole
    // segment: two_segments_rest leaves 4 bytes, less than a header.
    size_t rest;
};

class KcpSegmentRead : public testing::TestWithParam<ReadCase> {};

TEST_P(KcpSegmentRead, ReadsTheFieldsAndChecksLengths)
{
    const ReadCase& c = GetParam();
    const std::vector<uint8_t> bytes = fromHex(c.hex);
    // The view points into `bytes` instead of copying, so the vector has to be a named local that
    // outlives it.
    const kvproxy::KcpSegmentView view = kvproxy::readKcpSegment(bytes, c.conv);
    ASSERT_EQ(view.status, c.status);
    // With fewer than 24 bytes there is no header to compare, so the zeros in the End rows are
    // fillers and not expectations.
    if (c.status == KcpSegmentStatus::End) {
        return;
    }
    // These checks also run for WrongConv, BadLength and BadCommand: the header is decoded even
    // when the segment is refused, so a caller can still see what it claimed.
    EXPECT_EQ(view.header.cmd, c.cmd);
    EXPECT_EQ(view.header.wnd, c.wnd);
    EXPECT_EQ(view.header.ts, c.ts);
    EXPECT_EQ(view.header.sn, c.sn);
    EXPECT_EQ(view.header.una, c.una);
    EXPECT_EQ(view.header.len, c.len);
    if (c.status == KcpSegmentStatus::Ok) {
        EXPECT_EQ(view.data.size(), c.len);
        EXPECT_EQ(view.rest.size(), c.rest);
        // The payload starts right behind the 24-byte header, in the caller's own buffer. This
        // holds for a len of 0 as well, where data is empty but must still point there.
        EXPECT_EQ(view.data.data(), bytes.data() + 24);
    } else {
        // A refused segment exposes no payload and no remainder, so a loop that continues with
        // `rest` ends here instead of reading on from a length that was not accepted.
        EXPECT_TRUE(view.data.empty());
        EXPECT_TRUE(view.rest.empty());
    }
}

// The first four rows are datagrams of a plain KCP peer (kcptun with crypt none and no FEC),
// captured on loopback with its 20-byte nonce and checksum prefix removed: the peer opens a
// multiplexed stream (8-byte frame), sends "hello\n" in a 14-byte frame, acknowledges, and its
// partner pushes data of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, KcpSegmentRead,
    testing::Values(ReadCase{"captured_push_open", "5cce15f051000002dd0300000000000000000000080000000100000003000000",
                             0xf015ce5c, KcpSegmentStatus::Ok, 81, 512, 989, 0, 0, 8, 0},
                    ReadCase{"captured_push_data",
                             "5cce15f051000002dd03000001000000000000000e000000010206000300000068656c6c6f0a", 0xf015ce5c,
                             KcpSegmentStatus::Ok, 81, 512, 989, 1, 0, 14, 0},
                    ReadCase{"captured_ack", "5cce15f05200fd03de030000020000000300000000000000", 0xf015ce5c,
                             KcpSegmentStatus::Ok, 82, 1021, 990, 2, 3, 0, 0},
                    ReadCase{"captured_push_from_server",
                             "5cce15f051000004f10300000000000003000000080000000101000003000000", 0xf015ce5c,
                             KcpSegmentStatus::Ok, 81, 1024, 1009, 0, 3, 8, 0},
                    ReadCase{"two_segments_rest", "01000000520000800100000002000000030000000000000001000000", 1,
                             KcpSegmentStatus::Ok, 82, 0x8000, 1, 2, 3, 0, 4},
                    ReadCase{"ctl_push", "010000005500000100000000000000000500000003000000010103", 1,
                             KcpSegmentStatus::Ok, 85, 256, 0, 0, 5, 3, 0},
                    ReadCase{"ctl_ack", "010000005600000100000000000000000500000000000000", 1, KcpSegmentStatus::Ok, 86,
                             256, 0, 0, 5, 0, 0},
                    ReadCase{"short_header", "0100000051000001000000000000000005000000000000", 1, KcpSegmentStatus::End,
                             0, 0, 0, 0, 0, 0, 0},
                    ReadCase{"empty", "", 1, KcpSegmentStatus::End, 0, 0, 0, 0, 0, 0, 0},
                    ReadCase{"other_conversation", "020000005100000100000000000000000500000000000000", 1,
                             KcpSegmentStatus::WrongConv, 81, 256, 0, 0, 5, 0, 0},
                    ReadCase{"conv_checked_before_length", "0200000051000001000000000000000005000000ff000000", 1,
                             KcpSegmentStatus::WrongConv, 81, 256, 0, 0, 5, 255, 0},
                    ReadCase{"length_one_past", "01000000510000010000000000000000050000000200000041", 1,
                             KcpSegmentStatus::BadLength, 81, 256, 0, 0, 5, 2, 0},
                    ReadCase{"length_near_4g", "0100000051000001000000000000000005000000ffffffff41", 1,
                             KcpSegmentStatus::BadLength, 81, 256, 0, 0, 5, 0xffffffff, 0},
                    ReadCase{"length_checked_before_command", "01000000630000010000000000000000050000000900000041", 1,
                             KcpSegmentStatus::BadLength, 99, 256, 0, 0, 5, 9, 0},
                    ReadCase{"command_below", "010000005000000100000000000000000500000000000000", 1,
                             KcpSegmentStatus::BadCommand, 80, 256, 0, 0, 5, 0, 0},
                    ReadCase{"command_above", "010000005700000100000000000000000500000000000000", 1,
                             KcpSegmentStatus::BadCommand, 87, 256, 0, 0, 5, 0, 0}),
    [](const auto& info) { return info.param.name; });

// The fields get values whose bytes differ, with high bits set, so a swapped byte order, a
// truncation or a sign extension would show. This is also where frg is compared, since ReadCase
// has no column for it.
TEST(KcpSegmentCodec, WriterAndReaderAgreeOnEveryField)
{
    kvproxy::KcpSegmentHeader header;
    header.conv = 0xA1B2C3D4;
    // Any command from 81 to 86 passes the reader; the rows above show 80 and 87 refused.
    header.cmd = 84;
    header.frg = 0xFE;
    header.wnd = 0xBEEF;
    header.ts = 0xFFFFFFF0;
    header.sn = 0x80000001;
    header.una = 7;
    header.len = 2;
    // 24 bytes of header plus the 2 that len announces. One byte fewer and the reader would answer
    // BadLength.
    std::vector<uint8_t> bytes(26, 0x5A);
    // The writer returns the position just past the header, where the payload goes.
    EXPECT_EQ(kvproxy::writeKcpSegmentHeader(bytes.data(), header), bytes.data() + 24);
    // Raw bytes are checked too, because a writer and a reader that shared the same wrong byte
    // order would still agree. The low byte comes first: 0xD4 of 0xA1B2C3D4, and 0xEF of 0xBEEF at
    // offset 6.
    EXPECT_EQ(bytes[0], 0xD4);
    EXPECT_EQ(bytes[5], 0xFE);
    EXPECT_EQ(bytes[6], 0xEF);
    const kvproxy::KcpSegmentView view = kvproxy::readKcpSegment(bytes, 0xA1B2C3D4);
    ASSERT_EQ(view.status, KcpSegmentStatus::Ok);
    EXPECT_EQ(view.header.frg, 0xFE);
    EXPECT_EQ(view.header.wnd, 0xBEEF);
    EXPECT_EQ(view.header.ts, 0xFFFFFFF0U);
    EXPECT_EQ(view.header.sn, 0x80000001U);
    EXPECT_EQ(view.header.una, 7U);
    EXPECT_EQ(view.data.size(), 2U);
}

struct CtlCase {
    const char* name;
    const char* hex;
    // The count exactly as sent, without limits: 0 and 255 come back unchanged. nullopt means that
    // no usable count was found, which differs from a count of 0.
    std::optional<uint8_t> dup;
};

class KcpCtlOptions : public testing::TestWithParam<CtlCase> {};

TEST_P(KcpCtlOptions, WalksTheEntriesWithinTheData)
{
    const CtlCase& c = GetParam();
    // An entry is a type byte, a length byte and that many value bytes; type 1 holds the count. In
    // 0202aaaa010104 the walk skips type 2 with its two bytes, then reads 4. In 0101020105 the
    // second entry claims 5 bytes where none are left, so the walk stops and keeps the 2 already
    // found.
    EXPECT_EQ(kvproxy::readKcpCtlDup(fromHex(c.hex)), c.dup);
}

// The row name becomes the test name, so it must be unique and limited to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, KcpCtlOptions,
    testing::Values(CtlCase{"dup_three", "010103", 3}, CtlCase{"dup_zero_as_sent", "010100", 0},
                    CtlCase{"other_type_skipped", "0202aaaa010104", 4}, CtlCase{"empty", "", std::nullopt},
                    CtlCase{"one_byte", "01", std::nullopt}, CtlCase{"zero_length_entry_skipped", "0100010102", 2},
                    CtlCase{"entry_past_data", "010503", std::nullopt},
                    CtlCase{"walk_ends_at_bad_entry", "0101020105", 2},
                    CtlCase{"longer_value_first_byte", "01020304", 3}, CtlCase{"last_entry_wins", "010103010105", 5},
                    CtlCase{"large_value_as_sent", "0101ff", 255}, CtlCase{"unknown_only", "070100", std::nullopt}),
    [](const auto& info) { return info.param.name; });

} // namespace
