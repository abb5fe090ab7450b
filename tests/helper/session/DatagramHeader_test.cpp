// The per-datagram header written and read back, the reader's refusals, the DNS tag and the cutting
// of a datagram into fragments at the MTU.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/DatagramHeader.h"
#include "support/HexBytes.h"

namespace {

using namespace kvproxy::relay;
using kvtest::fromHex;
using kvtest::toHex;

// Exact bytes and sizes pin the wire format from both ends: a header is written into a caller's
// buffer, compared as hex, then parsed back with a payload behind it. The header is flags, address
// length, group and index, one byte each, then the port, high byte first, and the address, so IPv4
// takes 10 bytes and IPv6 22. Two case tables drive the reader and the fragment planner, whose
// pieces carry flag and index values of the kind the header transports. Refusals show as a status
// or a false result.
TEST(DatagramHeader, WritesAndReadsBothFamilies)
{
    DatagramHeader header;
    header.flags = kFlagFragment | kFlagLastFragment;
    header.group = 7;
    header.index = 2;
    header.address.port = 5353;
    header.address.bytes = {10, 1, 2, 3};
    std::vector<uint8_t> out(32);
    ASSERT_EQ(writeDatagramHeader(header, out), 10u);
    // The second byte is 6 because the address length counts the two port bytes as well as the
    // four of the address; 5353 is 0x14e9.
    EXPECT_EQ(toHex(std::span(out).first(10)), "03060702"
                                               "14e9"
                                               "0a010203");

    header.address.ipv6 = true;
    header.address.bytes = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    ASSERT_EQ(writeDatagramHeader(header, out), 22u);
    // Leaves 22 header bytes and three of payload, so the reader has to find where the payload
    // starts from the address length, 4 + 18.
    out.resize(25);
    out[22] = 'a';
    out[23] = 'b';
    out[24] = 'c';
    const DatagramView view = readDatagramHeader(out);
    ASSERT_EQ(view.status, DatagramView::Status::Ok);
    EXPECT_EQ(view.header.flags, 3);
    EXPECT_EQ(view.header.group, 7);
    EXPECT_EQ(view.header.index, 2);
    EXPECT_TRUE(view.header.address.ipv6);
    EXPECT_EQ(view.header.address.port, 5353);
    EXPECT_EQ(view.header.address.bytes, header.address.bytes);
    EXPECT_EQ(toHex(view.payload), "616263");

    // One byte less than the IPv6 header needs, so the writer refuses.
    std::vector<uint8_t> small(21);
    EXPECT_FALSE(writeDatagramHeader(header, small));
}

struct ReadCase {
    const char* name;
    const char* hex;
    DatagramView::Status status;
    size_t payload;
};

class DatagramHeaderRead : public testing::TestWithParam<ReadCase> {};

TEST_P(DatagramHeaderRead, RefusesWhatIsNoHeader)
{
    const ReadCase& c = GetParam();
    // The parsed bytes are a temporary that is gone when this statement ends, so nothing below may
    // read the payload's contents; its size is enough.
    const DatagramView view = readDatagramHeader(fromHex(c.hex));
    EXPECT_EQ(view.status, c.status);
    EXPECT_EQ(view.payload.size(), c.payload);
}

// ipv6_short has 19 bytes and so passes the ten-byte minimum, but its address length 0x12 asks for
// 4 + 18 = 22, which gives ShortHeader and not TooShort. A refused datagram and a bare header both
// show a payload of size 0, so the status has to tell them apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, DatagramHeaderRead,
    testing::Values(
        ReadCase{"nine_bytes", "000600000035 7f0000", DatagramView::Status::TooShort, 0},
        ReadCase{"header_only", "000600000035 7f000001", DatagramView::Status::Ok, 0},
        ReadCase{"flags_three", "030600000035 7f000001 ff", DatagramView::Status::Ok, 1},
        // Flags are read as a signed byte: 4 to 127 are no header, 0x80 up are.
        ReadCase{"flags_four", "040600000035 7f000001 ff", DatagramView::Status::BadFlags, 0},
        ReadCase{"flags_five", "050600000035 7f000001 ff", DatagramView::Status::BadFlags, 0},
        ReadCase{"flags_negative", "800600000035 7f000001 ff", DatagramView::Status::Ok, 1},
        ReadCase{"address_length_7", "000700000035 7f000001 ff", DatagramView::Status::BadAddress, 0},
        ReadCase{"address_length_negative", "00fe00000035 7f000001 ff", DatagramView::Status::BadAddress, 0},
        ReadCase{"ipv6_short", "001200000035 20010db8000000000000000000", DatagramView::Status::ShortHeader, 0}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// The tag goes out as a byte 1, a length byte and the text, 2 + 2 = 4 bytes for "hk". The length
// byte ends at 255, so 300 characters become 2 + 255 = 257 bytes, and dnsTagSize must agree with
// what the writer produces.
TEST(DatagramHeader, DnsTagIsCutToWhatItsLengthByteCanName)
{
    std::vector<uint8_t> out(300);
    ASSERT_EQ(writeDnsTag("hk", out), 4u);
    EXPECT_EQ(toHex(std::span(out).first(4)), "0102686b");
    const std::string longTag(300, 'x');
    EXPECT_EQ(dnsTagSize(longTag), 257u);
    ASSERT_EQ(writeDnsTag(longTag, out), 257u);
    EXPECT_EQ(out[1], 255);
    std::vector<uint8_t> small(3);
    EXPECT_FALSE(writeDnsTag("hk", small));
}

struct PlanCase {
    const char* name;
    size_t payload;
    uint16_t mtu;
    int pieces; // -1: refused
    size_t lastLength;
};

class FragmentPlan : public testing::TestWithParam<PlanCase> {};

TEST_P(FragmentPlan, CutsAtTheMtu)
{
    const PlanCase& c = GetParam();
    const auto plan = planFragments(c.payload, c.mtu);
    // A refused plan has nothing to dereference, so the case ends here.
    if (c.pieces < 0) {
        EXPECT_FALSE(plan);
        return;
    }
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->size(), static_cast<size_t>(c.pieces));
    size_t offset = 0;
    for (size_t i = 0; i < plan->size(); ++i) {
        const FragmentPiece& piece = (*plan)[i];
        EXPECT_EQ(piece.offset, offset);
        EXPECT_LE(piece.length, c.mtu);
        EXPECT_EQ(piece.index, c.pieces == 1 ? 0 : static_cast<uint8_t>(i));
        // A lone piece is a whole datagram and has no flags; otherwise 1 marks a fragment and 3
        // the last one. For 3000 bytes at 1400 the flags run 1, 1, 3.
        const uint8_t flags = c.pieces == 1 ? 0 : (i + 1 == plan->size() ? 3 : 1);
        EXPECT_EQ(piece.flags, flags);
        offset += piece.length;
    }
    // Since each piece starts where the one before ended, a sum equal to the payload shows that no
    // byte is left out or sent twice.
    EXPECT_EQ(offset, c.payload);
    EXPECT_EQ(plan->back().length, c.lastLength);
}

// 65535 bytes at 1500 make 43 full pieces, 64500 bytes, and a 44th of 1035. An empty payload still
// yields one piece, of length 0. At an MTU of 1, 256 bytes use up the indices 0 to 255.
INSTANTIATE_TEST_SUITE_P(Cases, FragmentPlan,
                         testing::Values(PlanCase{"at_mtu", 1400, 1400, 1, 1400},
                                         PlanCase{"one_above", 1401, 1400, 2, 1}, PlanCase{"empty", 0, 1400, 1, 0},
                                         PlanCase{"three", 3000, 1400, 3, 200}, PlanCase{"many", 65535, 1500, 44, 1035},
                                         PlanCase{"index_byte_full", 256, 1, 256, 1},
                                         // A 257th fragment would reuse index 0.
                                         PlanCase{"index_byte_overflow", 257, 1, -1, 0},
                                         // An MTU of 0 must not loop: nothing fits it.
                                         PlanCase{"mtu_zero", 10, 0, -1, 0}),
                         [](const testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

TEST(DatagramHeader, AReadBufferHoldsAFullSizeDatagram)
{
    // A datagram of a full MTU behind its header (and a DNS tag) must fit the read buffer whole.
    EXPECT_GE(largestDatagram(1400), 1400u + kHeaderSizeIpv6 + 2 + kMaxDnsTag);
    EXPECT_GT(largestDatagram(1500), 1500u);
}

} // namespace
