// ICMP echo messages as the probes write and read them.
#include "ping/pinger/IcmpEcho.h"

#include <gtest/gtest.h>

#include "lwip/inet_chksum.h"
#include "support/HexBytes.h"

namespace kvproxy::echo {
namespace {

TEST(EchoRequest, HeaderAndChecksumThatVerifiesToZero)
{
    // 8 header bytes and 32 letters make 40. The identifier and sequence are written high byte
    // first, so 0x1234 becomes 12 34.
    const std::vector<uint8_t> request = echoRequest(0x1234, 0xFFFF, "abcdefghijklmnopqrstuvwabcdefghi");
    ASSERT_EQ(request.size(), 40u);
    EXPECT_EQ(request[0], kEchoRequest);
    EXPECT_EQ(request[4], 0x12);
    EXPECT_EQ(request[5], 0x34);
    EXPECT_EQ(request[6], 0xFF);
    EXPECT_EQ(request[7], 0xFF);
    // Summing a message that already holds its checksum gives 0 when it is right, which is the
    // check a receiver makes.
    EXPECT_EQ(inet_chksum(request.data(), static_cast<u16_t>(request.size())), 0);
    // An odd payload (13 time digits) checks out too: its last byte is a word's high byte.
    const std::vector<uint8_t> odd = echoRequest(1, 0, "1765700000000");
    ASSERT_EQ(odd.size(), 21u);
    EXPECT_EQ(inet_chksum(odd.data(), static_cast<u16_t>(odd.size())), 0);
}

// The last three fields are compared only for readable cases, the others leave them zero or empty.
struct ReadCase {
    const char* name;
    std::string hex;
    bool ipHeader;
    bool readable;
    uint8_t type;
    uint16_t sequence;
    std::string payload;
};

class ReadEcho : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadEcho, HeadersAreCheckedAgainstTheBytes)
{
    const ReadCase& c = GetParam();
    // Kept in a named variable because the payload read points into these bytes.
    const std::vector<uint8_t> bytes = kvtest::fromHex(c.hex);
    const std::optional<EchoMessage> message = readEcho(bytes.data(), bytes.size(), c.ipHeader);
    ASSERT_EQ(message.has_value(), c.readable);
    if (message) {
        EXPECT_EQ(message->type, c.type);
        EXPECT_EQ(message->sequence, c.sequence);
        EXPECT_EQ(std::string(message->payload), c.payload);
    }
}

// An IPv4 header's first byte holds the version and the length in 4-byte words: 45 means 20 bytes,
// 46 means 24, so the ICMP type is read at byte 24, and 4f means 60, more than that case supplies.
// An ICMP header needs 8 bytes, one more than short_header has. The aaaa checksums do not fit
// their messages, yet those cases are readable: the reader checks lengths and version, not the
// sum.
INSTANTIATE_TEST_SUITE_P(
    Messages, ReadEcho,
    ::testing::Values(
        ReadCase{"bare_reply",
                 "0000aaaa12340007"
                 "4142",
                 false, true, 0, 7, "AB"},
        ReadCase{"short_header", "00000000123400", false, false, 0, 0, ""},
        ReadCase{"after_ipv4_header",
                 "45000022000000004001000000000000000000000000aaaa12340001"
                 "41",
                 true, true, 0, 1, "A"},
        ReadCase{"ipv4_options", "46000026000000004001000000000000000000000000000008000000abcd0002", true, true, 8, 2,
                 ""},
        ReadCase{"header_longer_than_bytes", "4f000022000000004001000000000000000000000000", true, false, 0, 0, ""},
        ReadCase{"not_version_4", "65000022000000004001000000000000000000000000aaaa12340001", true, false, 0, 0, ""},
        ReadCase{"ip_header_without_icmp", "4500001400000000400100000000000000000000", true, false, 0, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvproxy::echo
