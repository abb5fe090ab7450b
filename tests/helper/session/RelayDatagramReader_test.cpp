// What a datagram from the relay means for a UDP or ICMP tunnel: the relay's accept and close,
// flow datagrams whole and in fragments (in any order, repeated, incomplete), the DNS port, and the
// datagrams inside KCP.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/RelayDatagramReader.h"
#include "support/HexBytes.h"

namespace {

using namespace kvproxy::relay;
using kvtest::fromHex;
using kvtest::toHex;
using Kind = DatagramEvent::Kind;

std::vector<uint8_t> datagram(uint8_t flags, uint8_t group, uint8_t index, const std::vector<uint8_t>& payload,
                              uint16_t port = 9000)
{
    DatagramHeader header;
    header.flags = flags;
    header.group = group;
    header.index = index;
    header.address.port = port;
    header.address.bytes = {192, 0, 2, 7};
    std::vector<uint8_t> out(kHeaderSizeIpv4 + payload.size());
    writeDatagramHeader(header, out);
    std::copy(payload.begin(), payload.end(), out.begin() + kHeaderSizeIpv4);
    return out;
}

TEST(RelayDatagramReader, TellsTheRelaysControlMessages)
{
    RelayDatagramReader reader;
    DatagramEvent event = reader.read(fromHex("0500000000000000000001020304"));
    EXPECT_EQ(event.kind, Kind::Accepted);
    const uint8_t id[4] = {1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(&event.assignedId, id, 4), 0);
    EXPECT_EQ(reader.read(fromHex("0503000000000000000000000000")).kind, Kind::Closed);
    EXPECT_EQ(reader.read(fromHex("0501000000000000000000000000")).kind, Kind::OtherControl);
    // 13 or 15 bytes starting with 5 are flow datagrams, refused for their flags.
    event = reader.read(fromHex("05000000000000000000010203"));
    EXPECT_EQ(event.kind, Kind::Dropped);
    EXPECT_EQ(event.dropReason, DatagramView::Status::BadFlags);
    EXPECT_EQ(reader.read(fromHex("000600000035 7f0000")).dropReason, DatagramView::Status::TooShort);
}

TEST(RelayDatagramReader, InsideKcpOnlyTheCloseIsControl)
{
    RelayDatagramReader reader;
    EXPECT_EQ(reader.read(fromHex("0503000000000000000000000000"), false).kind, Kind::Closed);
    EXPECT_EQ(reader.read(fromHex("0500000000000000000001020304"), false).kind, Kind::Dropped);
}

TEST(RelayDatagramReader, DeliversWholeDatagramsWithTheirSource)
{
    RelayDatagramReader reader(5353);
    const std::vector<uint8_t> whole = datagram(0, 0, 0, {1, 2, 3});
    DatagramEvent event = reader.read(whole);
    ASSERT_EQ(event.kind, Kind::Deliver);
    EXPECT_EQ(toHex(event.payload), "010203");
    EXPECT_EQ(event.payload.data(), whole.data() + 10); // no copy
    EXPECT_EQ(event.source.port, 9000);
    EXPECT_EQ(event.source.bytes[0], 192);
    // An answer from the relay's DNS port reaches the client as coming from port 53.
    event = reader.read(datagram(0, 0, 0, {9}, 5353));
    EXPECT_EQ(event.source.port, 53);
    // A datagram that holds only its header delivers nothing to speak of.
    EXPECT_TRUE(reader.read(datagram(0, 0, 0, {})).payload.empty());
}

TEST(RelayDatagramReader, ReassemblesFragmentsInAnyOrder)
{
    RelayDatagramReader reader;
    std::vector<uint8_t> payload(3000);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<uint8_t>(i * 7);
    }
    const auto plan = *planFragments(payload.size(), 1400);
    std::vector<std::vector<uint8_t>> pieces;
    for (const FragmentPiece& piece : plan) {
        pieces.push_back(
            datagram(piece.flags, 42, piece.index,
                     std::vector<uint8_t>(payload.begin() + static_cast<std::ptrdiff_t>(piece.offset),
                                          payload.begin() + static_cast<std::ptrdiff_t>(piece.offset + piece.length))));
    }
    // Last first, a repeat of the first, then the middle one completes it.
    EXPECT_EQ(reader.read(pieces[2]).kind, Kind::Waiting);
    EXPECT_EQ(reader.read(pieces[0]).kind, Kind::Waiting);
    EXPECT_EQ(reader.read(pieces[0]).kind, Kind::Waiting);
    const DatagramEvent event = reader.read(pieces[1]);
    ASSERT_EQ(event.kind, Kind::Deliver);
    EXPECT_EQ(std::vector<uint8_t>(event.payload.begin(), event.payload.end()), payload);
    // The group left the store: its fragments start a new datagram.
    EXPECT_EQ(reader.read(pieces[1]).kind, Kind::Waiting);
}

TEST(RelayDatagramReader, AnIncompleteDatagramDeliversNothing)
{
    RelayDatagramReader reader;
    EXPECT_EQ(reader.read(datagram(1, 5, 0, {1})).kind, Kind::Waiting);
    EXPECT_EQ(reader.read(datagram(3, 5, 2, {3})).kind, Kind::Waiting);
    // Groups 8 to 10 release group 5, whose fragment 1 then finds no company.
    reader.read(datagram(1, 8, 0, {8}));
    reader.read(datagram(1, 9, 0, {9}));
    reader.read(datagram(1, 10, 0, {10}));
    EXPECT_EQ(reader.read(datagram(1, 5, 1, {2})).kind, Kind::Waiting);
}

} // namespace
