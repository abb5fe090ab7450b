// The VLESS request and response headers and the user id text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/VlessHeader.h"
#include "support/HexBytes.h"

namespace {

using namespace kvproxy::vless;
using kvtest::fromHex;
using kvtest::toHex;

struct UserIdCase {
    const char* name;
    const char* text;
    // The expected 16 bytes as 32 lower-case digits, so text in either case must give the same
    // value.
    const char* hex;
};

class VlessUserId : public testing::TestWithParam<UserIdCase> {};

TEST_P(VlessUserId, ReadsTheDashedForm)
{
    const UserIdCase& c = GetParam();
    EXPECT_EQ(toHex(parseUserId(c.text)), c.hex);
}

// A wrong layout gives sixteen zero bytes, not an error, while a bad digit spoils just its own
// half byte: "zz31" becomes 00 31. "dash_misplaced" has the right length of 36 but its first dash
// at index 9 instead of 8, so a length check alone would not pass it. googletest builds test names
// from the case names, which must therefore be unique and hold no dashes or spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, VlessUserId,
    testing::Values(
        UserIdCase{"dashed", "b831381d-6324-4d53-ad4f-8cda48b30811", "b831381d63244d53ad4f8cda48b30811"},
        UserIdCase{"upper", "B831381D-6324-4D53-AD4F-8CDA48B30811", "b831381d63244d53ad4f8cda48b30811"},
        UserIdCase{"non_digits_count_zero", "zz31381d-6324-4d53-ad4f-8cda48b308xx", "0031381d63244d53ad4f8cda48b30800"},
        UserIdCase{"empty", "", "00000000000000000000000000000000"},
        UserIdCase{"no_dashes", "b831381d63244d53ad4f8cda48b30811", "00000000000000000000000000000000"},
        UserIdCase{"dash_misplaced", "b831381d6-324-4d53-ad4f-8cda48b30811", "00000000000000000000000000000000"}),
    [](const testing::TestParamInfo<UserIdCase>& info) { return std::string(info.param.name); });

// One target is reused throughout, so the order of the steps matters: fields set earlier stay set
// unless a later step replaces them.
TEST(VlessRequest, NamesTheDestinationByItsKind)
{
    const UserId user = parseUserId("b831381d-6324-4d53-ad4f-8cda48b30811");
    // The 21 bytes that come before the address kind: version 00, the 16 id bytes, add-on length
    // 00, command 01 (TCP) and port 443 as 01bb, high byte first. With the kind byte and four IPv4
    // bytes that makes 26; with sixteen IPv6 bytes, 38.
    const std::string head = "00b831381d63244d53ad4f8cda48b3081100"
                             "01"
                             "01bb";
    std::vector<uint8_t> out(300);

    RequestTarget target;
    target.port = 443;
    target.address = {93, 184, 216, 34};
    ASSERT_EQ(writeRequest(user, target, out), 26u);
    EXPECT_EQ(toHex(std::span(out).first(26)), head + "01"
                                                      "5db8d822");

    target.ipv6 = true;
    target.address = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    ASSERT_EQ(writeRequest(user, target, out), 38u);
    EXPECT_EQ(toHex(std::span(out).first(38)), head + "03"
                                                      "20010db8000000000000000000000001");

    // The IPv6 address is still set here, so this also shows that a host name wins over it. The
    // size is 21 + 1 kind + 1 length + 11 name bytes = 34.
    target.hostName = "example.org";
    ASSERT_EQ(writeRequest(user, target, out), 34u);
    EXPECT_EQ(toHex(std::span(out).first(34)), head +
                                                   "02"
                                                   "0b" +
                                                   toHex(fromHex("6578616d706c652e6f7267")));

    // A name longer than its length byte can say is refused rather than cut.
    const std::string longName(256, 'a');
    target.hostName = longName;
    EXPECT_FALSE(writeRequest(user, target, out));
    target.hostName = std::string_view(longName).substr(0, 255);
    EXPECT_EQ(writeRequest(user, target, out), 23u + 255u);
    std::vector<uint8_t> small(22);
    // Without a name the IPv6 address counts again and needs 38 bytes; 22 end right after the kind
    // byte, so the write is refused.
    target.hostName = {};
    EXPECT_FALSE(writeRequest(user, target, small));
}

struct ResponseCase {
    const char* name;
    const char* hex;
    // The expected header size follows from this: 2 when accepted, otherwise 0.
    ResponseView::Status status;
};

class VlessResponse : public testing::TestWithParam<ResponseCase> {};

TEST_P(VlessResponse, JudgesTheFirstBytes)
{
    const ResponseCase& c = GetParam();
    const ResponseView view = readResponse(fromHex(c.hex));
    EXPECT_EQ(view.status, c.status);
    EXPECT_EQ(view.size, c.status == ResponseView::Status::Accepted ? 2u : 0u);
}

// "version" is refused on a single byte, because a wrong version needs no second byte to judge,
// while "one_byte" has to wait. "with_data" still reports size 2, which leaves 48 54 to the caller
// as stream data.
INSTANTIATE_TEST_SUITE_P(Cases, VlessResponse,
                         testing::Values(ResponseCase{"nothing", "", ResponseView::Status::NeedMore},
                                         // One byte of a split response waits for the second.
                                         ResponseCase{"one_byte", "00", ResponseView::Status::NeedMore},
                                         ResponseCase{"accepted", "0000", ResponseView::Status::Accepted},
                                         ResponseCase{"with_data", "00004854", ResponseView::Status::Accepted},
                                         ResponseCase{"addons", "000100", ResponseView::Status::Refused},
                                         ResponseCase{"version", "01", ResponseView::Status::Refused}),
                         [](const testing::TestParamInfo<ResponseCase>& info) { return std::string(info.param.name); });

} // namespace
