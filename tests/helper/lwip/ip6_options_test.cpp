// Extension headers on IPv6 input: options are skipped or acted on by the two high bits of their
// type, lengths are checked against the packet, and problems are reported with the right pointer.
#include "lwip/ip6_options.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Ip6TestNetif.h"
#include "lwip/prot/icmp6.h"

namespace {

using kvtest::addrBytes;
using kvtest::Bytes;
using kvtest::fromHex;
using kvtest::ip6Icmp;
using kvtest::kOurs;

using Ip6Options = kvtest::Ip6TestNetif;

// Zero is free for this because the two replies the rows expect, echo reply (129) and parameter
// problem (4), have other type numbers.
constexpr uint8_t kNone = 0; // nothing sent back

TEST_F(Ip6Options, OptionsAndHeadersAreHandledByTheirType)
{
    struct Row {
        const char* name;
        uint8_t firstNexth;
        // Hex of the extension headers placed right after the 40-byte IPv6 header, so byte n here
        // is packet offset 40 + n.
        std::string ext;
        const char* dst;
        uint8_t replyType; // echo reply, parameter problem or nothing
        uint8_t code;      // of a parameter problem
        // Counted from the start of the IPv6 header: in 3a0001009e020000 an empty PadN fills bytes
        // 42 and 43, so the unknown option 9e sits at 44.
        uint32_t pointer;  // of a parameter problem
    };
    const char* const kGroup = "ff02::1";
    // The top two bits of an unknown option's type choose the outcome: 1e (00) is skipped, 5e (01)
    // is dropped, 9e (10) is reported even for a group, and de (11) is reported unless sent to a
    // group. With segments left, the pointer names the routing type at 42, not the segment count
    // at 43.
    const Row rows[] = {
        {"hop-by-hop Pad1", 0, "3a00000000000000", kOurs, ICMP6_TYPE_EREP, 0, 0},
        {"hop-by-hop PadN", 0, "3a00010400000000", kOurs, ICMP6_TYPE_EREP, 0, 0},
        {"router alert", 0, "3a00050200000100", kOurs, ICMP6_TYPE_EREP, 0, 0},
        {"unknown, skip", 60, "3a001e0400000000", kOurs, ICMP6_TYPE_EREP, 0, 0},
        {"unknown, discard", 60, "3a005e0400000000", kOurs, kNone, 0, 0},
        {"unknown, report", 60, "3a0001009e020000", kOurs, ICMP6_TYPE_PP, ICMP6_PP_OPTION, 44},
        {"unknown, report to a group", 0, "3a009e0400000000", kGroup, ICMP6_TYPE_PP, ICMP6_PP_OPTION, 42},
        {"unknown, report unless a group", 60, "3a00de0400000000", kOurs, ICMP6_TYPE_PP, ICMP6_PP_OPTION, 42},
        {"unknown, group: discard", 60, "3a00de0400000000", kGroup, kNone, 0, 0},
        {"option past the header", 60, "3a00010500000000", kOurs, kNone, 0, 0},
        {"header past the packet", 60, "3a05010400000000", kOurs, kNone, 0, 0},
        {"hop-by-hop not first", 60,
         "0000010400000000"
         "3a00010400000000",
         kOurs, ICMP6_TYPE_PP, ICMP6_PP_HEADER, 40},
        {"routing, no segments left", 43, "3a00000000000000", kOurs, ICMP6_TYPE_EREP, 0, 0},
        {"routing, segments left", 43, "3a00000100000000", kOurs, ICMP6_TYPE_PP, ICMP6_PP_FIELD, 42},
        {"unknown upper layer", 60, "fd00010400000000", kOurs, ICMP6_TYPE_PP, ICMP6_PP_HEADER, 40},
    };
    for (const Row& row : rows) {
        s_sent6.clear();
        feed(ip6Icmp("2001:db8::1", row.dst, fromHex("8000000000010001abcd"), 64, false, fromHex(row.ext),
                     row.firstNexth));
        if (row.replyType == kNone) {
            EXPECT_TRUE(s_sent6.empty()) << row.name;
            continue;
        }
        ASSERT_EQ(s_sent6.size(), 1u) << row.name;
        const Bytes& reply = s_sent6[0];
        EXPECT_EQ(Bytes(reply.begin() + 24, reply.begin() + 40), addrBytes("2001:db8::1")) << row.name;
        // The pointer ends at byte 47, after 40 bytes of IPv6 and 8 of ICMPv6 header, so a shorter
        // reply has to stop here before it is indexed.
        ASSERT_GE(reply.size(), 48u);
        EXPECT_EQ(reply[40], row.replyType) << row.name;
        if (row.replyType == ICMP6_TYPE_PP) {
            EXPECT_EQ(reply[41], row.code) << row.name;
            const uint32_t pointer =
                (uint32_t(reply[44]) << 24) | (uint32_t(reply[45]) << 16) | (uint32_t(reply[46]) << 8) | reply[47];
            EXPECT_EQ(pointer, row.pointer) << row.name;
        }
    }
}

// The destination is not an address of the interface, so the accept-any flags alone decide whether
// the packet is taken. Option 9e calls for an error once the headers are walked: one goes out with
// the flags set, none with them clear.
TEST_F(Ip6Options, PacketsNoneOfUsTakesDrawNoError)
{
    const Bytes echo = fromHex("8000000000010001abcd");
    const Bytes ext = fromHex("3a009e0400000000");
    for (const bool acceptAny : {true, false}) {
        netif_set_accept_any_tcp(&m_netif, acceptAny ? 1 : 0);
        netif_set_accept_any_udp(&m_netif, acceptAny ? 1 : 0);
        s_sent6.clear();
        feed(ip6Icmp("2001:db8::1", "2001:db8::77", echo, 64, false, ext, 60));
        EXPECT_EQ(s_sent6.size(), acceptAny ? 1u : 0u) << acceptAny;
    }
}

TEST(Ip6OptionsParser, EveryLengthIsCheckedAgainstTheHeader)
{
    const struct {
        const char* hdr;
        Ip6OptionsVerdict verdict;
        // Counted from the extension header's own first byte, unlike the packet offsets in the
        // rows above.
        size_t offset;
    } rows[] = {
        {"3a00000000000000", Ip6OptionsVerdict::Accept, 0},
        {"3a00000000000001", Ip6OptionsVerdict::Malformed, 7}, // PadN without its length byte
        {"3a0000000001ff00", Ip6OptionsVerdict::Malformed, 5},
        {"3a010000000000000000000000000001009e00", Ip6OptionsVerdict::Malformed, 15},
        {"3a00000000009e00", Ip6OptionsVerdict::ParamProblem, 6},
    };
    for (const auto& row : rows) {
        Bytes hdr = fromHex(row.hdr);
        // The length field counts 8-byte units after the first. The fourth row has 19 bytes and a
        // field of 1, so len is min(19, 16) = 16, and the PadN at 15 lacks its length byte
        // although the buffer goes on.
        const size_t len = std::min<size_t>(hdr.size(), 8u * (1 + hdr[1]));
        const Ip6OptionsResult r = ip6ParseOptions(hdr.data(), len, false);
        EXPECT_EQ(r.verdict, row.verdict) << row.hdr;
        EXPECT_EQ(r.offset, row.offset) << row.hdr;
    }
}

} // namespace
