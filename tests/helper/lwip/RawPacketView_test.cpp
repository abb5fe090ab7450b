// Reading raw IPv4 packets without the stack: every length is checked against the given bytes,
// and the checksums recomputed after an in-place rewrite are right.
#include "lwip/RawPacketView.h"

#include <gtest/gtest.h>

#include "GatewayPackets.h"

namespace kvtest {
namespace {

using Mutate = void (*)(std::vector<uint8_t>&);

// One way to break a valid UDP packet, with the exact reason text the reader must give for it. The
// edit is a plain function pointer, so the lambdas below cannot capture anything.
struct MalformedCase {
    const char* name;
    Mutate mutate;
    const char* reason;
};

class RawPacketMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(RawPacketMalformed, IsRefusedWithItsReason)
{
    // Starts out valid at 33 bytes: 20 of IP header, 8 of UDP header and 5 of payload. The edit is
    // therefore the only cause of the refusal.
    std::vector<uint8_t> packet = udpPacket(ipv4("10.0.0.2"), 4000, ipv4("192.0.2.1"), 53, "query");
    GetParam().mutate(packet);
    std::string reason;
    EXPECT_FALSE(kvproxy::readRawPacket(packet.data(), static_cast<uint32_t>(packet.size()), reason));
    EXPECT_EQ(reason, GetParam().reason);
    // A packet that cannot be read is left as it is.
    const std::vector<uint8_t> before = packet;
    // The recomputation gets the same broken packet and must refuse it before writing: with a
    // wrong length it could put a checksum into the wrong bytes.
    EXPECT_FALSE(kvproxy::recalcIpChecksums(packet.data(), static_cast<uint32_t>(packet.size())));
    EXPECT_EQ(packet, before);
}

// The first byte holds the version and the header length in 4-byte words: 0x44 claims 16 bytes,
// below the minimum of 20. Setting the high length byte to 0x10 turns the total of 33 into 4129,
// far more than the bytes given.
INSTANTIATE_TEST_SUITE_P(
    RawPacket, RawPacketMalformed,
    ::testing::Values(MalformedCase{"short", [](std::vector<uint8_t>& p) { p.resize(19); },
                                    "shorter than an IPv4 header"},
                      MalformedCase{"ipv6", [](std::vector<uint8_t>& p) { p[0] = 0x60; }, "not IPv4"},
                      MalformedCase{"headerBelow20", [](std::vector<uint8_t>& p) { p[0] = 0x44; },
                                    "header length outside the packet"},
                      MalformedCase{"headerBeyondBytes",
                                    [](std::vector<uint8_t>& p) {
                                        // 15 words make a 60-byte header, while only 40 bytes are
                                        // there.
                                        p[0] = 0x4F;
                                        p.resize(40);
                                    },
                                    "header length outside the packet"},
                      MalformedCase{"totalBeyondBytes", [](std::vector<uint8_t>& p) { p[2] = 0x10; },
                                    "total length outside the packet"},
                      MalformedCase{"totalBelowHeader",
                                    [](std::vector<uint8_t>& p) {
                                        // A total of 10 is within the bytes given but smaller than
                                        // the 20-byte header it has to include.
                                        p[2] = 0;
                                        p[3] = 10;
                                    },
                                    "total length outside the packet"},
                      MalformedCase{"udpHeaderCut",
                                    [](std::vector<uint8_t>& p) {
                                        // A total of 24 leaves 4 bytes behind the IP header, half
                                        // of a UDP header. The buffer itself is longer, so the
                                        // check has to go by the total length.
                                        p[2] = 0;
                                        p[3] = 24;
                                    },
                                    "UDP header beyond the packet"},
                      MalformedCase{"tcpHeaderCut",
                                    [](std::vector<uint8_t>& p) {
                                        // Now marked as TCP, with 30 - 20 = 10 bytes left for a
                                        // header of at least 20.
                                        p[9] = 6;
                                        p[2] = 0;
                                        p[3] = 30;
                                    },
                                    "TCP header beyond the packet"},
                      MalformedCase{"tcpOffsetBeyond",
                                    [](std::vector<uint8_t>& p) {
                                        // Exactly a minimal TCP header fits, so the check for the
                                        // fixed part passes and only the header length field can
                                        // cause the refusal.
                                        p.resize(20 + 20);
                                        p[9] = 6;
                                        p[2] = 0;
                                        p[3] = 40;
                                        p[20 + 12] = 0xF0; // 60-byte TCP header in 20 bytes
                                    },
                                    "TCP header length outside the packet"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RawPacket, ReadsPortsAndPayloadOfEachProtocol)
{
    std::string reason;
    const std::vector<uint8_t> udp = udpPacket(ipv4("10.0.0.2"), 4000, ipv4("192.0.2.1"), 53, "query");
    auto view = kvproxy::readRawPacket(udp.data(), static_cast<uint32_t>(udp.size()), reason);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->sourcePort, 4000);
    EXPECT_EQ(view->destinationPort, 53);
    // 20 bytes of IP header and 8 of UDP header come before the 5 bytes of "query".
    EXPECT_EQ(view->payloadOffset, 28U);
    EXPECT_EQ(view->payloadLength, 5U);

    const std::vector<uint8_t> echo = echoRequest(ipv4("10.0.0.2"), ipv4("10.10.10.1"), 7, 1);
    view = kvproxy::readRawPacket(echo.data(), static_cast<uint32_t>(echo.size()), reason);
    ASSERT_TRUE(view);
    // For ICMP the payload begins right behind the IP header, so the 12 bytes include the 8-byte
    // ICMP header.
    EXPECT_EQ(view->payloadOffset, 20U);
    EXPECT_EQ(view->payloadLength, 12U);

    // Bytes behind the total length (padding) are not payload.
    std::vector<uint8_t> padded = udp;
    // The buffer grows from 33 to 43 bytes while the total length field still says 33.
    padded.resize(padded.size() + 10, 0xEE);
    view = kvproxy::readRawPacket(padded.data(), static_cast<uint32_t>(padded.size()), reason);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->payloadLength, 5U);

    // A later fragment has no transport header to read.
    std::vector<uint8_t> fragment = udp;
    // The offset field becomes 16 units of 8 bytes, so this piece starts at byte 128 of its
    // datagram. The bytes behind its IP header are data, and reading them as ports would give
    // made-up numbers.
    fragment[6] = 0x00;
    fragment[7] = 0x10;
    view = kvproxy::readRawPacket(fragment.data(), static_cast<uint32_t>(fragment.size()), reason);
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->fragment);
    EXPECT_EQ(view->destinationPort, 0);
}

TEST(RawPacket, RecomputedChecksumsAreRight)
{
    for (std::vector<uint8_t> packet : {udpPacket(ipv4("10.0.0.2"), 53, ipv4("10.0.0.9"), 5353, "answer!"),
                                        echoRequest(ipv4("10.0.0.2"), ipv4("203.0.113.9"), 0x1234, 9)}) {
        // Changes the last payload byte, so the old transport checksum no longer fits. The UDP
        // case has 7 payload bytes, which also covers a sum over an odd length.
        packet.back() ^= 0x5A; // rewritten in place
        ASSERT_TRUE(kvproxy::recalcIpChecksums(packet.data(), static_cast<uint32_t>(packet.size())));
        // A ones' complement sum that includes a correct checksum field folds to 0xFFFF.
        EXPECT_EQ(onesSum(packet.data(), 20), 0xFFFF);
        const size_t transport = packet.size() - 20;
        uint32_t pseudo = 0;
        // UDP also sums a pseudo header: both addresses (8 bytes from offset 12), the protocol
        // number and the UDP length, here 8 + 7 = 15. ICMP has none, so its sum starts at 0.
        if (packet[9] == 17) {
            pseudo = onesSum(packet.data() + 12, 8) + 17 + static_cast<uint32_t>(transport);
        }
        EXPECT_EQ(onesSum(packet.data() + 20, transport, pseudo), 0xFFFF);
    }
}

} // namespace
} // namespace kvtest
