// The multi-link datagram's header and the window that keeps the first copy of each sequence
// number.
#include "multi_hop_session/MultiLinkDatagram.h"

#include <gtest/gtest.h>

#include "support/HexBytes.h"

namespace kvproxy::hop {
namespace {

// Covers the two parts of multi-link datagram handling: the header, written and read in its whole
// and fragment forms, and DuplicateWindow, which decides by sequence number whether a datagram is
// new. The header cases also fix how many bytes precede the payload, and the window cases fix what
// happens when two numbers share a slot.
TEST(MultiLinkDatagram, HeadersWriteAndReadBack)
{
    DatagramHeader header{kWholeFlag, 0x01020304, 0, 0, 5353, 0x7F000001};
    // Sized for the longer fragment header, so the same buffer serves both forms.
    uint8_t out[kFragmentHeaderSize];
    ASSERT_EQ(writeDatagramHeader(header, false, out), kWholeHeaderSize);
    EXPECT_EQ(std::vector<uint8_t>(out, out + kWholeHeaderSize), kvtest::fromHex("C0 01020304 14E9 7F000001"));
    header.flag = kLastFragmentFlag;
    header.packetId = 9;
    header.index = 2;
    // The fragment form puts packetId and index, one byte each, between the sequence number and
    // the port, which makes 13 bytes instead of 11.
    ASSERT_EQ(writeDatagramHeader(header, true, out), kFragmentHeaderSize);
    const DatagramView view = readDatagram({out, kFragmentHeaderSize});
    EXPECT_EQ(view.status, DatagramView::Status::Fragment);
    EXPECT_TRUE(view.last);
    EXPECT_EQ(view.header.packetId, 9);
    EXPECT_EQ(view.header.index, 2);
    EXPECT_EQ(view.header.port, 5353);
    EXPECT_EQ(view.header.address, 0x7F000001u);
}

struct ViewCase {
    const char* name;
    const char* hex;
    DatagramView::Status status;
    size_t headerSize;
};

class MultiLinkDatagramRead : public ::testing::TestWithParam<ViewCase> {};

TEST_P(MultiLinkDatagramRead, Shapes)
{
    const DatagramView view = readDatagram(kvtest::fromHex(GetParam().hex));
    EXPECT_EQ(view.status, GetParam().status);
    // Compared in every row, so a datagram that is Short or NotData must report a header size of
    // 0.
    EXPECT_EQ(view.headerSize, GetParam().headerSize);
}

// With first byte C1 the header runs two bytes past the usual 11, giving 13; with only one of them
// present the datagram is Short. NotData has a full 11 bytes, so its first byte alone decides.
INSTANTIATE_TEST_SUITE_P(
    Cases, MultiLinkDatagramRead,
    ::testing::Values(ViewCase{"Whole", "C0 00000001 0035 7F000001 AA", DatagramView::Status::Whole, 11},
                      ViewCase{"WholeWithExtraBytes", "C1 00000001 0035 7F000001 00 07", DatagramView::Status::Whole,
                               13},
                      ViewCase{"WholeCutInExtraBytes", "C1 00000001 0035 7F000001 00", DatagramView::Status::Short, 0},
                      ViewCase{"Fragment", "E0 00000001 03 00 0035 7F000001", DatagramView::Status::Fragment, 13},
                      ViewCase{"FragmentShort", "E0 00000001 03 00 0035 7F0000", DatagramView::Status::Short, 0},
                      ViewCase{"TooShort", "C0 000000", DatagramView::Status::Short, 0},
                      ViewCase{"NotData", "40 00000001 0035 7F000001", DatagramView::Status::NotData, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MultiLinkDatagram, WindowKeepsTheFirstCopyAcrossTheWrap)
{
    DuplicateWindow window;
    // Number 0 must be accepted by a fresh window, so an unused slot cannot pass for one that
    // already holds 0.
    EXPECT_TRUE(window.accept(0));
    EXPECT_FALSE(window.accept(0));
    EXPECT_TRUE(window.accept(512)); // same slot, newer
    EXPECT_FALSE(window.accept(0));  // older in that slot
    // The peer's counter wraps: the numbers after 2^32 - 1 are newer, not older.
    EXPECT_TRUE(window.accept(0xFFFFFFF0u)); // slot 496
    // Modulo 2^32, 0x1F0 - 0xFFFFFFF0 is 0x200, or 512, so this number counts as newer although a
    // plain comparison would call it smaller.
    EXPECT_TRUE(window.accept(0x1F0u));      // 512 later, the same slot, after the wrap
    // The slot now holds 0x1F0, so the number from before the wrap is refused as older.
    EXPECT_FALSE(window.accept(0xFFFFFFF0u));
    EXPECT_FALSE(window.accept(0x1F0u));
}

} // namespace
} // namespace kvproxy::hop
