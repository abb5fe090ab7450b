// The VPN mode's address translation on captured-style packets: outgoing sources become the VPN
// address, replies find their way back with valid checksums, held keys are reallocated, TCP
// flows end with RST or both FINs, and malformed packets are left alone.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "lwip/RawPacketView.h"
#include "vpn/NatService.h"

namespace kvproxy {
namespace {

// The result keeps the address bytes in the order they have on the wire, so it can be copied
// straight into a header or handed to setSnatAddress without swapping.
uint32_t address(const char* text)
{
    in_addr parsed{};
    inet_pton(AF_INET, text, &parsed);
    return parsed.s_addr; // network order
}

// An IPv4 packet of `protocol` with an 8-byte (UDP, ICMP) or 20-byte (TCP) transport header and
// `payload`, checksums valid.
std::vector<uint8_t> packet(uint8_t protocol, const char* source, uint16_t sourcePort, const char* destination,
                            uint16_t destinationPort, const std::string& payload, uint8_t tcpFlags = 0x10)
{
    const size_t transport = protocol == 6 ? 20 : 8;
    // Zero filling matters: every header field not set below, such as the fragment word and the
    // TCP sequence numbers, is sent as 0.
    std::vector<uint8_t> bytes(20 + transport + payload.size(), 0);
    // Version 4 with a header of five 32-bit words, which is why the transport header starts at
    // byte 20 throughout these tests.
    bytes[0] = 0x45;
    // The total length is big-endian: UDP with "question" is 20 + 8 + 8 = 36 bytes, written as 00
    // 24.
    bytes[2] = static_cast<uint8_t>(bytes.size() >> 8);
    bytes[3] = static_cast<uint8_t>(bytes.size());
    bytes[8] = 64;
    bytes[9] = protocol;
    const uint32_t s = address(source);
    const uint32_t d = address(destination);
    std::memcpy(bytes.data() + 12, &s, 4);
    std::memcpy(bytes.data() + 16, &d, 4);
    uint8_t* t = bytes.data() + 20;
    // ICMP has no ports, so an echo request (type 8) carries the two port arguments as its
    // identifier and sequence number.
    if (protocol == 1) {
        t[0] = 8;
        t[4] = static_cast<uint8_t>(sourcePort >> 8); // identifier
        t[5] = static_cast<uint8_t>(sourcePort);
        t[6] = static_cast<uint8_t>(destinationPort >> 8); // sequence
        t[7] = static_cast<uint8_t>(destinationPort);
    } else {
        t[0] = static_cast<uint8_t>(sourcePort >> 8);
        t[1] = static_cast<uint8_t>(sourcePort);
        t[2] = static_cast<uint8_t>(destinationPort >> 8);
        t[3] = static_cast<uint8_t>(destinationPort);
        if (protocol == 17) {
            // The UDP length counts its own 8-byte header as well as the payload.
            t[4] = static_cast<uint8_t>((8 + payload.size()) >> 8);
            t[5] = static_cast<uint8_t>(8 + payload.size());
        } else {
            // The high nibble is the TCP header length in 32-bit words: 5 * 4 = 20, matching
            // `transport`.
            t[12] = 0x50;
            t[13] = tcpFlags;
        }
    }
    std::memcpy(t + transport, payload.data(), payload.size());
    // This has to come last, because the checksums cover the addresses, ports and payload written
    // above.
    recalcIpChecksums(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return bytes;
}

// Reads the ports at byte 20, so it suits UDP and TCP packets with a 20-byte IP header; for ICMP
// those bytes are the type, code and checksum. The longest text is 21 + 1 + 21 characters, which
// fits the buffer.
std::string endpoints(const std::vector<uint8_t>& bytes)
{
    char text[64];
    const uint8_t* t = bytes.data() + 20;
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u:%u>%u.%u.%u.%u:%u", bytes[12], bytes[13], bytes[14], bytes[15],
                  t[0] << 8 | t[1], bytes[16], bytes[17], bytes[18], bytes[19], t[2] << 8 | t[3]);
    return text;
}

// Both checksums are those recalcIpChecksums computes for the bytes as they are.
bool checksumsValid(std::vector<uint8_t> bytes)
{
    const std::vector<uint8_t> seen = bytes;
    recalcIpChecksums(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return bytes == seen;
}

// Each test gets a fresh service, so no flow carries over from one to the next. m_io must stay
// declared before m_nat, whose initializer uses it. No test runs m_io, so expiry is driven by
// calling sweep directly.
class NatServiceTest : public ::testing::Test {
protected:
    void SetUp() override { m_nat->setSnatAddress(address("10.0.0.2")); }
    std::shared_ptr<boost::asio::io_context> m_io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<NatService> m_nat = std::make_shared<NatService>(m_io);
};

TEST_F(NatServiceTest, UdpGoesOutAsTheVpnAddressAndComesBack)
{
    std::vector<uint8_t> out = packet(17, "192.168.1.5", 5000, "203.0.113.7", 53, "question");
    ASSERT_TRUE(m_nat->modifyUpload(out.data(), out.size(), NAT_SOURCE_ADDRESS));
    EXPECT_EQ(endpoints(out), "10.0.0.2:5000>203.0.113.7:53");
    EXPECT_TRUE(checksumsValid(out));

    std::vector<uint8_t> in = packet(17, "203.0.113.7", 53, "10.0.0.2", 5000, "answer");
    ASSERT_TRUE(m_nat->modifyDownload(in.data(), in.size()));
    EXPECT_EQ(endpoints(in), "203.0.113.7:53>192.168.1.5:5000");
    EXPECT_TRUE(checksumsValid(in));

    // Another server answering the translated port reaches the same client, its source kept.
    std::vector<uint8_t> other = packet(17, "198.51.100.9", 123, "10.0.0.2", 5000, "x");
    ASSERT_TRUE(m_nat->modifyDownload(other.data(), other.size()));
    EXPECT_EQ(endpoints(other), "198.51.100.9:123>192.168.1.5:5000");

    // No outgoing packet ever used port 6000, so there is no flow to match: the call returns false
    // and must leave the bytes alone.
    std::vector<uint8_t> unknown = packet(17, "203.0.113.7", 53, "10.0.0.2", 6000, "x");
    const std::vector<uint8_t> before = unknown;
    EXPECT_FALSE(m_nat->modifyDownload(unknown.data(), unknown.size()));
    EXPECT_EQ(unknown, before);
}

TEST_F(NatServiceTest, ASecondSourceOnAHeldKeyGetsAReallocatedPort)
{
    std::vector<uint8_t> first = packet(17, "192.168.1.5", 5000, "203.0.113.7", 53, "a");
    std::vector<uint8_t> second = packet(17, "192.168.1.6", 5000, "203.0.113.7", 53, "b");
    ASSERT_TRUE(m_nat->modifyUpload(first.data(), first.size(), NAT_SOURCE_ADDRESS));
    // The order counts: the first source already holds port 5000 towards this server, so this one
    // has to move.
    ASSERT_TRUE(m_nat->modifyUpload(second.data(), second.size(), NAT_SOURCE_ADDRESS));
    EXPECT_EQ(endpoints(second), "10.0.0.2:5500>203.0.113.7:53"); // 5000 / 2 + 3000
    // The reply to 5500 must regain both the second client's address and its own port 5000, not
    // the reallocated one.
    std::vector<uint8_t> reply = packet(17, "203.0.113.7", 53, "10.0.0.2", 5500, "r");
    ASSERT_TRUE(m_nat->modifyDownload(reply.data(), reply.size()));
    EXPECT_EQ(endpoints(reply), "203.0.113.7:53>192.168.1.6:5000");
}

TEST_F(NatServiceTest, AlreadyTranslatedAndOtherPacketsPassAsTheyAre)
{
    // The source is already the VPN address, so the call succeeds without changing anything.
    std::vector<uint8_t> translated = packet(17, "10.0.0.2", 1, "203.0.113.7", 2, "x");
    const std::vector<uint8_t> before = translated;
    EXPECT_TRUE(m_nat->modifyUpload(translated.data(), translated.size(), NAT_SOURCE_ADDRESS));
    EXPECT_EQ(translated, before);
    // A total length beyond the bytes given is not touched.
    std::vector<uint8_t> cut = packet(17, "192.168.1.5", 1, "203.0.113.7", 2, "payload");
    const std::vector<uint8_t> whole = cut;
    // The header claims 20 + 8 + 7 = 35 bytes but only 32 are given.
    EXPECT_FALSE(m_nat->modifyUpload(cut.data(), cut.size() - 3, NAT_SOURCE_ADDRESS));
    EXPECT_EQ(cut, whole);
    EXPECT_FALSE(m_nat->modifyUpload(nullptr, 0, NAT_SOURCE_ADDRESS));
}

TEST_F(NatServiceTest, IcmpEchoesComeBackToTheirSender)
{
    std::vector<uint8_t> out = packet(1, "192.168.1.5", 0x1234, "203.0.113.7", 1, "ping");
    ASSERT_TRUE(m_nat->modifyUpload(out.data(), out.size(), NAT_SOURCE_ADDRESS));
    EXPECT_TRUE(checksumsValid(out));
    std::vector<uint8_t> reply = packet(1, "203.0.113.7", 0x1234, "10.0.0.2", 1, "ping");
    // Type 0 turns the request into an echo reply; the checksum was computed for type 8, so it is
    // recomputed before the packet is handed in.
    reply[20] = 0;
    recalcIpChecksums(reply.data(), static_cast<uint32_t>(reply.size()));
    ASSERT_TRUE(m_nat->modifyDownload(reply.data(), reply.size()));
    // Bytes 16 and 19 are the first and last of the destination, here those of 192.168.1.5.
    EXPECT_EQ(reply[16], 192);
    EXPECT_EQ(reply[19], 5);
    EXPECT_TRUE(checksumsValid(reply));
}

TEST_F(NatServiceTest, TcpFlowsEndWithAResetOrBothFins)
{
    // Both lambdas build a new packet per call, so only the flow kept in m_nat links the steps.
    // The result of `in` tells whether that flow still exists.
    auto out = [&](uint8_t flags) {
        std::vector<uint8_t> p = packet(6, "192.168.1.5", 40000, "203.0.113.7", 443, "", flags);
        m_nat->modifyUpload(p.data(), p.size(), NAT_SOURCE_ADDRESS);
    };
    auto in = [&](uint8_t flags) {
        std::vector<uint8_t> p = packet(6, "203.0.113.7", 443, "10.0.0.2", 40000, "", flags);
        return m_nat->modifyDownload(p.data(), p.size());
    };
    out(0x02);
    EXPECT_TRUE(in(0x12));
    out(0x11); // FIN with ACK out
    // One FIN closes one direction only, so the server's packets must still get through.
    EXPECT_TRUE(in(0x10));
    EXPECT_TRUE(in(0x11)); // FIN with ACK in: the flow ends
    // The packet that ended the flow was itself still translated; the next one finds nothing.
    EXPECT_FALSE(in(0x10));

    // A new SYN on the same ports opens a flow again after the old one ended.
    out(0x02);
    EXPECT_TRUE(in(0x04)); // a reset ends it
    EXPECT_FALSE(in(0x10));
}

TEST_F(NatServiceTest, UnusedFlowsExpireAtTheSweep)
{
    std::vector<uint8_t> out = packet(17, "192.168.1.5", 5000, "203.0.113.7", 53, "a");
    m_nat->modifyUpload(out.data(), out.size(), NAT_SOURCE_ADDRESS);
    EXPECT_EQ(m_nat->flowCount(), 1u);
    // The clock is read after the upload and the time is passed in, so the flow counts as idle for
    // the whole expiry period without the test having to wait.
    const uint64_t later = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     std::chrono::system_clock::now().time_since_epoch())
                                                     .count()) +
                           NatService::kExpiryMs;
    m_nat->sweep(later);
    EXPECT_EQ(m_nat->flowCount(), 0u);
}

TEST(NatChecksums, AZeroUdpChecksumIsSentAsAllOnes)
{
    // A datagram whose checksum computes to 0: found by searching one payload word.
    std::vector<uint8_t> p = packet(17, "10.0.0.1", 1, "10.0.0.2", 2, "xx");
    // The other words add up to 0x142B, so the payload word 0xEBD4 brings the sum to 0xFFFF, whose
    // complement is 0. UDP over IPv4 reserves a checksum of 0 for "none", hence FF FF is sent
    // instead.
    for (uint32_t word = 0; word <= 0xFFFF; ++word) {
        p[28] = static_cast<uint8_t>(word >> 8);
        p[29] = static_cast<uint8_t>(word);
        recalcIpChecksums(p.data(), static_cast<uint32_t>(p.size()));
        if (p[26] == 0xFF && p[27] == 0xFF) {
            break;
        }
    }
    EXPECT_EQ(p[26], 0xFF);
    EXPECT_EQ(p[27], 0xFF);
}

} // namespace
} // namespace kvproxy
