// The hop control frames: the body cipher's sizes and round trip, the header of the frames the
// session sends, and the reader that joins frames cut across reads.
#include "multi_hop_session/HopFrames.h"

#include <gtest/gtest.h>

#include "support/HexBytes.h"

namespace kvproxy::hop {
namespace {

// Checks hop control frames in both directions: bodies are encrypted and decrypted, frames are
// built and compared with hand-written bytes, and received bytes are read back through readFrame
// and FrameStream. Framing and encryption are separate steps here, so the frame tests use plain
// filler bodies and need no key. This helper copies a built buffer into a vector so that whole
// frames can be compared.
std::vector<uint8_t> contentOf(const BufferPtr& buffer)
{
    return std::vector<uint8_t>(buffer->data(), buffer->data() + buffer->size());
}

TEST(HopFrames, CipherPadsToTheNextBlockAndRoundTrips)
{
    const CipherKey key = CipherKey::builtIn();
    for (size_t length : {0u, 1u, 15u, 16u, 17u, 300u}) {
        const std::vector<uint8_t> plain(length, 0x5A);
        const std::optional<std::string> encrypted = encryptBody(key, plain);
        ASSERT_TRUE(encrypted);
        // Padding is added even when the body already fills its blocks: 15 bytes become 16, but 16
        // become 32, and 300 become 304. An empty body still gives one block.
        EXPECT_EQ(encrypted->size(), (length / 16 + 1) * 16) << length;
        const auto back = decryptBody(key, {reinterpret_cast<const uint8_t*>(encrypted->data()), encrypted->size()});
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, std::string(plain.begin(), plain.end()));
    }
    // A body whose padding comes out wrong, or that is no whole number of blocks, does not decrypt.
    std::optional<std::string> one = encryptBody(key, {});
    // An empty body encrypts to a single block of padding, so index 15, changed next, is its last
    // byte.
    ASSERT_TRUE(one);
    (*one)[15] = static_cast<char>((*one)[15] ^ 0x01);
    EXPECT_FALSE(decryptBody(key, {reinterpret_cast<const uint8_t*>(one->data()), one->size()}));
    EXPECT_FALSE(decryptBody(key, std::vector<uint8_t>(15, 0)));
}

TEST(HopFrames, HeaderOnlyFrames)
{
    EXPECT_EQ(contentOf(buildFrame(kFrameHeartbeat, {})), kvtest::fromHex("BC B0 04 03 00 00"));
    EXPECT_EQ(contentOf(buildFrame(kFrameStopNotice, {})), kvtest::fromHex("BC B0 03 03 00 00"));
    // 300 needs both length bytes: 0x012C is written as 01 2C, high byte first. The whole frame is
    // then 6 + 300 = 306 bytes.
    const std::vector<uint8_t> body(300, 7);
    const std::vector<uint8_t> frame = contentOf(buildFrame(kFrameConnect, body));
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 6), kvtest::fromHex("BC B0 01 03 01 2C"));
    EXPECT_EQ(frame.size(), 306u);
}

struct ReadCase {
    const char* name;
    const char* hex;
    FrameView::Status status;
    size_t size;
};

class HopFrameRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(HopFrameRead, FrontOfTheStream)
{
    const FrameView view = readFrame(kvtest::fromHex(GetParam().hex));
    EXPECT_EQ(view.status, GetParam().status);
    // A size is meaningful only for a complete frame; the zeros in the other rows are not
    // compared.
    if (view.status == FrameView::Status::Frame) {
        EXPECT_EQ(view.size, GetParam().size);
    }
}

// One wrong byte is enough for Bad, while a correct but incomplete start asks for more. BodyShort
// announces two body bytes and has one. BodyAndMore announces one, so its size is 6 + 1 = 7 and
// the final BC is left for the next frame.
INSTANTIATE_TEST_SUITE_P(
    Cases, HopFrameRead,
    ::testing::Values(ReadCase{"Empty", "", FrameView::Status::NeedMore, 0},
                      ReadCase{"MagicHalf", "BC", FrameView::Status::NeedMore, 0},
                      ReadCase{"BadMagic", "BC B1 05 03 00 00", FrameView::Status::Bad, 0},
                      ReadCase{"BadFirstByte", "00", FrameView::Status::Bad, 0},
                      ReadCase{"HeaderOnly", "BC B0 05 03 00 00", FrameView::Status::Frame, 6},
                      ReadCase{"BodyShort", "BC B0 02 03 00 02 AA", FrameView::Status::NeedMore, 0},
                      ReadCase{"BodyAndMore", "BC B0 02 03 00 01 AA BC", FrameView::Status::Frame, 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HopFrames, StreamJoinsAFrameSplitAcrossReads)
{
    const std::vector<uint8_t> body(40, 3);
    const std::vector<uint8_t> one = contentOf(buildFrame(kFrameConnectAck, body));
    const std::vector<uint8_t> two = contentOf(buildFrame(kFrameHeartbeatReply, {}));
    std::vector<uint8_t> wire = one;
    wire.insert(wire.end(), two.begin(), two.end());
    FrameStream stream;
    std::vector<uint8_t> types;
    // One byte per read: every frame still comes out whole, in order.
    for (const uint8_t byte : wire) {
        stream.append(&byte, 1);
        // The front is read again after each pop, because one append may complete a frame while
        // others already wait behind it. The loop ends when the front is no longer a whole frame.
        for (FrameView view = stream.front(); view.status == FrameView::Status::Frame; view = stream.front()) {
            types.push_back(view.type);
            if (view.type == kFrameConnectAck) {
                // The body is taken from the stream by its view, so it is copied and compared
                // before pop removes the frame.
                const auto got = stream.body(view);
                EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), body);
            }
            stream.pop(view);
        }
    }
    EXPECT_EQ(types, (std::vector<uint8_t>{kFrameConnectAck, kFrameHeartbeatReply}));
    // Nothing may remain after the last pop: each pop has to remove the header as well as the
    // body.
    EXPECT_EQ(stream.size(), 0u);
}

} // namespace
} // namespace kvproxy::hop
