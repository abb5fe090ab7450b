// The offload form of the tun device as bytes: checksums the kernel left to us are completed, and
// the written TCP segments of one connection join into large segments that, cut as the kernel cuts
// them, give back the very packets that were written.
#include "platform/tun/TunOffload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kAck = 0x10;
constexpr uint8_t kPsh = 0x08;
constexpr uint8_t kFin = 0x01;
constexpr uint8_t kSyn = 0x02;

void put16(Bytes& bytes, size_t at, uint16_t value)
{
    bytes[at] = static_cast<uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<uint8_t>(value);
}

void put32(Bytes& bytes, size_t at, uint32_t value)
{
    put16(bytes, at, static_cast<uint16_t>(value >> 16));
    put16(bytes, at + 2, static_cast<uint16_t>(value));
}

uint16_t get16(const Bytes& bytes, size_t at)
{
    return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// The transport checksum over the IPv4 pseudo-header and `length` bytes from the IP header's end.
uint16_t transportChecksum(const Bytes& packet, uint8_t protocol)
{
    const size_t ip = static_cast<size_t>(packet[0] & 0x0F) * 4;
    uint32_t sum = addChecksum(0, {packet.data() + 12, 8});
    sum += protocol + static_cast<uint32_t>(packet.size() - ip);
    return static_cast<uint16_t>(~foldChecksum(addChecksum(sum, {packet.data() + ip, packet.size() - ip})));
}

bool checksumsHold(const Bytes& packet, uint8_t protocol)
{
    const size_t ip = static_cast<size_t>(packet[0] & 0x0F) * 4;
    return foldChecksum(addChecksum(0, {packet.data(), ip})) == 0xFFFF && transportChecksum(packet, protocol) == 0;
}

struct Segment {
    uint32_t sequence = 1000;
    size_t payload = 1000;
    uint8_t flags = kAck;
    uint16_t sourcePort = 40000;
    uint32_t ack = 77;
    uint16_t id = 1;
    size_t options = 0; // bytes of TCP options (NOPs)
};

// A whole IPv4/TCP packet from 10.0.0.2 to 10.0.0.1 with valid checksums.
Bytes tcpPacket(const Segment& segment)
{
    const size_t tcp = 20 + segment.options;
    Bytes packet(20 + tcp + segment.payload, 0);
    packet[0] = 0x45;
    put16(packet, 2, static_cast<uint16_t>(packet.size()));
    put16(packet, 4, segment.id);
    packet[6] = 0x40; // DF
    packet[8] = 64;
    packet[9] = 6;
    put32(packet, 12, 0x0A000002);
    put32(packet, 16, 0x0A000001);
    put16(packet, 20, segment.sourcePort);
    put16(packet, 22, 443);
    put32(packet, 24, segment.sequence);
    put32(packet, 28, segment.ack);
    packet[32] = static_cast<uint8_t>((tcp / 4) << 4);
    packet[33] = segment.flags;
    put16(packet, 34, 501);
    for (size_t i = 0; i < segment.options; ++i) {
        packet[40 + i] = 1;
    }
    for (size_t i = 0; i < segment.payload; ++i) {
        packet[20 + tcp + i] = static_cast<uint8_t>((segment.sequence + i) * 13);
    }
    put16(packet, 10, static_cast<uint16_t>(~foldChecksum(addChecksum(0, {packet.data(), 20}))));
    put16(packet, 36, transportChecksum(packet, 6));
    return packet;
}

// The kernel's cut of a large segment (its segmentation offload), written apart from the batch:
// every piece gets the headers, its sequence number, an IP identification counted on from the
// first, the flags (push and FIN only on the last) and full checksums.
std::vector<Bytes> cutAsTheKernelDoes(const Bytes& large, const VnetHeader& header)
{
    const size_t headers = header.headerLength;
    const size_t ip = static_cast<size_t>(large[0] & 0x0F) * 4;
    std::vector<Bytes> pieces;
    const uint32_t first = static_cast<uint32_t>(get16(large, ip + 4)) << 16 | get16(large, ip + 6);
    for (size_t at = headers, index = 0; at < large.size(); at += header.gsoSize, ++index) {
        const size_t size = std::min<size_t>(header.gsoSize, large.size() - at);
        Bytes piece(large.begin(), large.begin() + static_cast<std::ptrdiff_t>(headers));
        piece.insert(piece.end(), large.begin() + static_cast<std::ptrdiff_t>(at),
                     large.begin() + static_cast<std::ptrdiff_t>(at + size));
        put16(piece, 2, static_cast<uint16_t>(piece.size()));
        put16(piece, 4, static_cast<uint16_t>(get16(large, 4) + index));
        put32(piece, ip + 4, first + static_cast<uint32_t>(at - headers));
        if (at + size < large.size()) {
            piece[ip + 13] &= static_cast<uint8_t>(~(kPsh | kFin));
        }
        put16(piece, 10, 0);
        put16(piece, 10, static_cast<uint16_t>(~foldChecksum(addChecksum(0, {piece.data(), ip}))));
        put16(piece, ip + 16, 0);
        put16(piece, ip + 16, transportChecksum(piece, 6));
        pieces.push_back(piece);
    }
    return pieces;
}

// What the device receives from a batch: each frame cut back into packets when it is large.
std::vector<Bytes> delivered(TunWriteBatch& batch)
{
    batch.finish();
    std::vector<Bytes> packets;
    for (size_t i = 0; i < batch.frameCount(); ++i) {
        const auto& frame = batch.frame(i);
        const auto bytes = batch.packet(frame);
        const Bytes packet(bytes.begin(), bytes.end());
        if (frame.header.gsoType == VnetHeader::kGsoNone) {
            EXPECT_EQ(frame.header.flags, 0);
            packets.push_back(packet);
            continue;
        }
        EXPECT_EQ(frame.header.gsoType, VnetHeader::kGsoTcpV4);
        EXPECT_EQ(frame.header.flags, VnetHeader::kNeedsChecksum);
        EXPECT_EQ(frame.header.checksumStart, 20);
        EXPECT_EQ(frame.header.checksumOffset, 16);
        // Completing the sum of the whole large segment (as a receiver that does not cut it does)
        // gives a valid one: the field held the pseudo-header's sum.
        Bytes completed = packet;
        EXPECT_EQ(acceptPacket(VnetHeader{VnetHeader::kNeedsChecksum, VnetHeader::kGsoNone, 0, 0, 20, 16}, completed),
                  ReadPacketKind::Plain);
        EXPECT_TRUE(checksumsHold(completed, 6));
        for (auto& piece : cutAsTheKernelDoes(packet, frame.header)) {
            packets.push_back(piece);
        }
    }
    return packets;
}

struct JoinCase {
    const char* name;
    std::vector<Segment> segments;
    size_t frames; // with offloads
};

class TunWriteBatchJoins : public ::testing::TestWithParam<JoinCase> {};

// Whatever joins, the packets that come out of the device are the ones written; only segments that
// continue one connection's stream at the same size join.
TEST_P(TunWriteBatchJoins, TheDeviceGetsThePacketsThatWereWritten)
{
    std::vector<Bytes> written;
    for (const Segment& segment : GetParam().segments) {
        written.push_back(tcpPacket(segment));
    }
    for (const bool offload : {true, false}) {
        TunWriteBatch batch(offload, 1500);
        for (const Bytes& packet : written) {
            ASSERT_TRUE(batch.add(packet));
        }
        EXPECT_EQ(batch.packetCount(), written.size());
        EXPECT_EQ(batch.frameCount(), offload ? GetParam().frames : written.size()) << "offload " << offload;
        EXPECT_EQ(delivered(batch), written) << "offload " << offload;
        batch.clear();
        EXPECT_TRUE(batch.empty());
    }
}

std::vector<Segment> run(size_t count, size_t payload, uint32_t start = 1000)
{
    std::vector<Segment> segments;
    for (size_t i = 0; i < count; ++i) {
        Segment segment;
        segment.sequence = start + static_cast<uint32_t>(i * payload);
        segment.payload = payload;
        segment.id = static_cast<uint16_t>(1 + i);
        segments.push_back(segment);
    }
    return segments;
}

std::vector<Segment> changed(std::vector<Segment> segments, size_t index, void (*change)(Segment&))
{
    change(segments[index]);
    return segments;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TunWriteBatchJoins,
    ::testing::
        Values(JoinCase{"FullRunJoins", run(40, 1448), 1},
               JoinCase{"ShorterLastJoinsAndCloses",
                        [] {
                            auto s = run(5, 1000);
                            s[4].payload = 300;
                            s.push_back(Segment{6000, 1000, kAck, 40000, 77, 6, 0});
                            return s;
                        }(),
                        2},
               JoinCase{"PushEndsTheFrame", changed(run(6, 1000), 2, [](Segment& s) { s.flags = kAck | kPsh; }), 2},
               JoinCase{"FinEndsTheStream", changed(run(3, 1000), 2, [](Segment& s) { s.flags = kAck | kFin; }), 1},
               JoinCase{"PushOnTheFirstJoinsNothing",
                        changed(run(3, 1000), 0, [](Segment& s) { s.flags = kAck | kPsh; }), 2},
               JoinCase{"SequenceGap", changed(run(4, 1000), 2, [](Segment& s) { s.sequence += 1; }), 3},
               JoinCase{"OtherConnection", changed(run(4, 1000), 2, [](Segment& s) { s.sourcePort = 40001; }), 3},
               JoinCase{"NewAcknowledgement", changed(run(4, 1000), 3, [](Segment& s) { s.ack = 78; }), 2},
               JoinCase{"Syn", changed(run(3, 1000), 1, [](Segment& s) { s.flags = kSyn | kAck; }), 3},
               JoinCase{"PureAcknowledgements", run(3, 0), 3},
               JoinCase{"LargerSegmentStartsAnew", changed(run(3, 1000), 1, [](Segment& s) { s.payload = 1200; }), 3},
               JoinCase{
                   "SameOptionsJoin",
                   [] {
                       auto s = run(4, 1000);
                       for (auto& segment : s) {
                           segment.options = 12;
                       }
                       return s;
                   }(),
                   1}),
    [](const ::testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });

TEST(TunWriteBatch, StopsAtTheLargestPacketAndWhenTheArenaIsFull)
{
    TunWriteBatch batch(true, 1500, 2 * 65535);
    // 44 full segments of 1460 bytes: the 45th would pass 65535 bytes and starts a frame of its own.
    for (const Segment& segment : run(46, 1460)) {
        ASSERT_TRUE(batch.add(tcpPacket(segment)));
    }
    ASSERT_EQ(batch.frameCount(), 2u);
    EXPECT_EQ(batch.frame(0).segments, 44);
    EXPECT_LE(batch.frame(0).size, 65535u);
    // The arena is full: the caller flushes.
    const Bytes big = tcpPacket(Segment{900000, 65495, kAck | kPsh, 40000, 77, 9, 0});
    ASSERT_EQ(big.size(), 65535u);
    EXPECT_FALSE(batch.add(big));
    batch.clear();
    EXPECT_TRUE(batch.add(big));
}

// A large segment read from the device and written back as it came goes out marked to be cut at
// the link's size.
TEST(TunWriteBatch, ALargeSegmentWrittenBackIsCutAtTheMtu)
{
    const Bytes large = tcpPacket(Segment{5000, 4000, kAck | kPsh, 40000, 77, 3, 0});
    TunWriteBatch batch(true, 1500);
    ASSERT_TRUE(batch.add(large));
    batch.finish();
    EXPECT_EQ(batch.frame(0).header.gsoSize, 1460);
    const auto pieces = cutAsTheKernelDoes(
        Bytes(batch.packet(batch.frame(0)).begin(), batch.packet(batch.frame(0)).end()), batch.frame(0).header);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[2][33], kAck | kPsh);
    for (const Bytes& piece : pieces) {
        EXPECT_LE(piece.size(), 1500u);
        EXPECT_TRUE(checksumsHold(piece, 6));
    }
}

// Segments whose checksum the stack left to the device (the pseudo-header's sum in the field) reach
// the link whole: with offloads the device is told to complete each lone one and the large ones,
// without them the batch completes them itself.
class TunWriteBatchChecksumLeft : public ::testing::TestWithParam<bool> {};

TEST_P(TunWriteBatchChecksumLeft, EverySegmentArrivesWithItsWholeSum)
{
    const bool offload = GetParam();
    const std::vector<Segment> segments = {
        Segment{1000, 0, kAck, 40000, 77, 1, 0},     // a bare acknowledgement
        Segment{1000, 1460, kAck, 40000, 77, 2, 12}, // three that join with offloads
        Segment{2460, 1460, kAck, 40000, 77, 3, 12},      Segment{3920, 700, kAck | kPsh, 40000, 77, 4, 12},
        Segment{9000, 333, kAck | kPsh, 40001, 78, 5, 0}, // a lone push of another connection
    };
    TunWriteBatch batch(offload, 1500);
    std::vector<Bytes> whole;
    for (const Segment& segment : segments) {
        Bytes packet = tcpPacket(segment);
        whole.push_back(packet);
        const size_t tcpLength = packet.size() - 20;
        uint32_t pseudo = addChecksum(0, {packet.data() + 12, 8});
        pseudo += 6 + static_cast<uint32_t>(tcpLength);
        put16(packet, 36, foldChecksum(pseudo));
        ASSERT_TRUE(batch.add(packet, true));
    }
    batch.finish();
    EXPECT_EQ(batch.frameCount(), offload ? 3u : segments.size());
    std::vector<Bytes> onTheLink;
    for (size_t i = 0; i < batch.frameCount(); ++i) {
        const auto& frame = batch.frame(i);
        Bytes packet(batch.packet(frame).begin(), batch.packet(frame).end());
        if (!offload) {
            EXPECT_EQ(frame.header.flags, 0);
            onTheLink.push_back(packet);
        } else if (frame.header.gsoType == VnetHeader::kGsoNone) {
            // What the kernel does with a packet it is to complete.
            EXPECT_EQ(frame.header.flags, VnetHeader::kNeedsChecksum);
            EXPECT_EQ(acceptPacket(frame.header, packet), ReadPacketKind::Plain);
            onTheLink.push_back(packet);
        } else {
            for (auto& piece : cutAsTheKernelDoes(packet, frame.header)) {
                onTheLink.push_back(piece);
            }
        }
    }
    ASSERT_EQ(onTheLink.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        EXPECT_TRUE(checksumsHold(onTheLink[i], 6)) << "segment " << i;
        EXPECT_EQ(Bytes(onTheLink[i].begin() + 20, onTheLink[i].end()), Bytes(whole[i].begin() + 20, whole[i].end()))
            << "segment " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, TunWriteBatchChecksumLeft, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Offload" : "Plain"; });

struct ReadCase {
    const char* name;
    VnetHeader header;
    ReadPacketKind kind;
};

class AcceptPacket : public ::testing::TestWithParam<ReadCase> {};

// A TCP packet whose checksum field holds only the pseudo-header's sum, as the kernel hands it over.
TEST_P(AcceptPacket, CompletesOrRefuses)
{
    Bytes packet = tcpPacket(Segment{1, 700, kAck | kPsh, 40000, 77, 1, 0});
    uint32_t pseudo = addChecksum(0, {packet.data() + 12, 8});
    pseudo += 6 + static_cast<uint32_t>(packet.size() - 20);
    put16(packet, 36, foldChecksum(pseudo));
    const Bytes partial = packet;
    EXPECT_EQ(acceptPacket(GetParam().header, packet), GetParam().kind);
    if (GetParam().kind == ReadPacketKind::Plain && GetParam().header.flags != 0) {
        EXPECT_TRUE(checksumsHold(packet, 6));
    } else {
        EXPECT_EQ(packet, partial) << "left as it came";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, AcceptPacket,
    ::testing::Values(
        ReadCase{
            "NeedsChecksum", {VnetHeader::kNeedsChecksum, VnetHeader::kGsoNone, 0, 0, 20, 16}, ReadPacketKind::Plain},
        ReadCase{"Whole", {0, VnetHeader::kGsoNone, 0, 0, 0, 0}, ReadPacketKind::Plain},
        ReadCase{"LargeTcp",
                 {VnetHeader::kNeedsChecksum, VnetHeader::kGsoTcpV4, 40, 1448, 20, 16},
                 ReadPacketKind::LargeSegment},
        ReadCase{"LargeTcpEcn",
                 {VnetHeader::kNeedsChecksum, VnetHeader::kGsoTcpV4 | VnetHeader::kGsoEcn, 40, 1448, 20, 16},
                 ReadPacketKind::LargeSegment},
        ReadCase{"LargeWithoutSize",
                 {VnetHeader::kNeedsChecksum, VnetHeader::kGsoTcpV4, 40, 0, 20, 16},
                 ReadPacketKind::Malformed},
        ReadCase{"LargeUdp", {VnetHeader::kNeedsChecksum, 5, 28, 1000, 20, 6}, ReadPacketKind::Malformed},
        ReadCase{"FieldPastTheEnd",
                 {VnetHeader::kNeedsChecksum, VnetHeader::kGsoNone, 0, 0, 700, 100},
                 ReadPacketKind::Malformed},
        ReadCase{"StartPastTheEnd",
                 {VnetHeader::kNeedsChecksum, VnetHeader::kGsoNone, 0, 0, 65000, 0},
                 ReadPacketKind::Malformed}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(VnetHeader, ReadsWhatItWrites)
{
    const VnetHeader header{VnetHeader::kNeedsChecksum, VnetHeader::kGsoTcpV4, 52, 1448, 20, 16};
    uint8_t bytes[VnetHeader::kSize] = {};
    header.write(bytes);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 1);
    const VnetHeader read = VnetHeader::read(bytes);
    EXPECT_EQ(read.headerLength, 52);
    EXPECT_EQ(read.gsoSize, 1448);
    EXPECT_EQ(read.checksumStart, 20);
    EXPECT_EQ(read.checksumOffset, 16);
}

} // namespace
} // namespace platform
