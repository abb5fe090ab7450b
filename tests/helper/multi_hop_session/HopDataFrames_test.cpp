// The opening frame of a hop data channel and the relay's reply to it.
#include "multi_hop_session/HopDataFrames.h"

#include <gtest/gtest.h>

#include "support/HexBytes.h"

namespace kvproxy::hop {
namespace {

// Builds the first data frame and compares it byte for byte, then runs a table of hand-written
// relay replies through readDataReply. The verdict depends on the six-byte header, on whether the
// announced payload has arrived in full, and on what that payload decodes to.
TEST(HopDataFrames, OpeningFrameCarriesTheOption)
{
    // The two payload bytes give the header its length field, 00 02, and follow it unchanged.
    BufferPtr frame = buildDataFrame(std::string("\x08\x01", 2));
    EXPECT_EQ(std::vector<uint8_t>(frame->data(), frame->data() + frame->size()),
              kvtest::fromHex("00 AE DB 01 00 02 08 01"));
}

struct ReplyCase {
    const char* name;
    const char* hex;
    DataReply::Status status;
    size_t size;
    uint32_t channelId;
};

class HopDataReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(HopDataReply, Judged)
{
    const DataReply reply = readDataReply(kvtest::fromHex(GetParam().hex));
    EXPECT_EQ(reply.status, GetParam().status);
    // Size and channelId are compared only for an accepted reply, so the zeros in the other rows
    // are placeholders that nothing checks.
    if (reply.status == DataReply::Status::Accepted) {
        EXPECT_EQ(reply.size, GetParam().size);
        EXPECT_EQ(reply.channelId, GetParam().channelId);
    }
}

// The accepted size is the header plus the announced length: ChannelId has length 00 06, so 6 + 6
// = 12. In KindIgnored the trailing 99 lies beyond the length and the size stays 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, HopDataReply,
    ::testing::Values(
        // An ErrorMessage present and empty: code 0, accepted; byte 3 is not looked at.
        ReplyCase{"EmptyErrorAccepts", "00 AE DB 00 00 02 0A 00", DataReply::Status::Accepted, 8, 0},
        ReplyCase{"KindIgnored", "00 AE DB 7F 00 02 0A 00 99", DataReply::Status::Accepted, 8, 0},
        ReplyCase{"ChannelId", "00 AE DB 00 00 06 0A 00 12 02 38 07", DataReply::Status::Accepted, 12, 7},
        ReplyCase{"NoErrorRefuses", "00 AE DB 00 00 00", DataReply::Status::Refused, 0, 0},
        ReplyCase{"CloseCode", "00 AE DB 00 00 04 0A 02 08 02", DataReply::Status::Refused, 0, 0},
        ReplyCase{"UnknownCode", "00 AE DB 00 00 04 0A 02 08 09", DataReply::Status::Refused, 0, 0},
        ReplyCase{"LengthPastTheBytes", "00 AE DB 00 00 03 0A 00", DataReply::Status::NeedMore, 0, 0},
        ReplyCase{"HeaderCut", "00 AE DB", DataReply::Status::NeedMore, 0, 0},
        ReplyCase{"FlagNotZero", "01 AE DB 00 00 02 0A 00", DataReply::Status::NotReply, 0, 0},
        ReplyCase{"WrongMagic", "00 AE DC 00 00 02 0A 00", DataReply::Status::NotReply, 0, 0},
        // An answer cut inside its ErrorMessage decodes no verdict: refused.
        ReplyCase{"BrokenPayload", "00 AE DB 00 00 02 0A 05", DataReply::Status::Refused, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvproxy::hop
