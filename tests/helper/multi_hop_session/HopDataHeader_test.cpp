// The hop data header against bytes written by hand from its layout: [flag][AE DB][kind][length:
// 2, big-endian]; what is encoded decodes to the same header.
#include "multi_hop_session/HopDataHeader.h"

#include <array>

#include <gtest/gtest.h>

#include "support/HexBytes.h"

namespace kvproxy {
namespace {

using Status = HopDataHeaderView::Status;

struct HeaderCase {
    const char* name;
    const char* hex;
    Status status;
    HopDataHeader header; // when a header: what the bytes say, and what encodes to them
};

class HopDataHeaderBytes : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HopDataHeaderBytes, DecodeAndEncode)
{
    const HeaderCase& c = GetParam();
    const std::vector<uint8_t> bytes = kvtest::fromHex(c.hex);
    const HopDataHeaderView view = decodeHopDataHeader(bytes);
    ASSERT_EQ(view.status, c.status);
    if (view.status != Status::Header) {
        return;
    }
    EXPECT_EQ(view.header, c.header);
    std::array<uint8_t, HopDataHeader::kSize> out{};
    encodeHopDataHeader(c.header, out);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + HopDataHeader::kSize));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HopDataHeaderBytes,
    ::testing::Values(HeaderCase{"FirstFrame", "00 AE DB 01 00 02", Status::Header, {0, 1, 2}},
                      HeaderCase{"LengthIsBigEndian", "00 AE DB 01 01 02", Status::Header, {0, 1, 0x0102}},
                      HeaderCase{"LongestLength", "00 AE DB 01 FF FF", Status::Header, {0, 1, 0xFFFF}},
                      // A reply's kind is whatever the relay wrote; the payload after it is not the header's.
                      HeaderCase{"ReplyWithPayload", "00 AE DB 7F 00 02 0A 00", Status::Header, {0, 0x7F, 2}},
                      HeaderCase{"Empty", "", Status::NeedMore, {}}, HeaderCase{"FlagOnly", "00", Status::NeedMore, {}},
                      HeaderCase{"CutBeforeTheLength", "00 AE DB 01", Status::NeedMore, {}},
                      HeaderCase{"CutInTheLength", "00 AE DB 01 00", Status::NeedMore, {}},
                      HeaderCase{"FlagNotZero", "01 AE DB 01 00 02", Status::NotHeader, {}},
                      HeaderCase{"FlagNotZeroAlone", "80", Status::NotHeader, {}},
                      HeaderCase{"MagicSwapped", "00 DB AE 01 00 02", Status::NotHeader, {}},
                      HeaderCase{"MagicCut", "00 AE DC", Status::NotHeader, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvproxy
