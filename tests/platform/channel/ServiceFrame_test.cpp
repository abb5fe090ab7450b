/*
 * Checks the service channel's frames, a four-byte length followed by the body, in both
 * directions. Encoded frames are compared byte for byte; streams cut in various ways go into
 * ServiceFrameReader through append(), and next() is called until it gives no further message.
 * Heads without a body test the length limit from both sides.
 */
#include "platform/channel/ServiceFrame.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

std::string frame(const std::string& body)
{
    return encodeServiceFrame(body);
}

TEST(ServiceFrame, LengthIsFourBytesBigEndian)
{
    // The size 6 is given because the text would otherwise end at its first zero byte.
    EXPECT_EQ(frame("{}"), std::string("\x00\x00\x00\x02{}", 6));
    // 300 is 0x012c, hence the last two bytes 01 and 2c.
    EXPECT_EQ(frame(std::string(300, 'a')).substr(0, 4), std::string("\x00\x00\x01\x2c", 4));
    EXPECT_EQ(frame(""), std::string(4, '\0'));
}

struct SplitCase {
    const char* name;
    std::vector<size_t> pieces; // sizes the stream arrives in; 0 = the rest
};

class ServiceFrameSplit : public ::testing::TestWithParam<SplitCase> {};

// However the stream is cut, the same bodies come out in order.
TEST_P(ServiceFrameSplit, ReassemblesBodiesInOrder)
{
    // The empty body must come out as a message too, and 70000 (0x11170) needs a third length
    // byte.
    const std::vector<std::string> bodies = {"{\"id\":1}", "", std::string(70000, 'x'), "{\"id\":2}"};
    std::string stream;
    for (const std::string& body : bodies) {
        stream += frame(body);
    }
    ServiceFrameReader reader;
    std::vector<std::string> out;
    size_t offset = 0;
    auto drain = [&] {
        std::string body;
        // One append may complete several frames, so a single next() would not be enough.
        while (reader.next(body) == ServiceFrameReader::Result::Message) {
            out.push_back(body);
        }
    };
    for (size_t piece : GetParam().pieces) {
        const size_t size = piece == 0 ? stream.size() - offset : std::min(piece, stream.size() - offset);
        reader.append(stream.data() + offset, size);
        offset += size;
        drain();
    }
    // Feeds what the pieces left over; for "byteByByte", with no pieces, that is the whole stream.
    while (offset < stream.size()) {
        reader.append(stream.data() + offset, 1);
        ++offset;
        drain();
    }
    EXPECT_EQ(out, bodies);
    EXPECT_EQ(reader.pending(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Pieces, ServiceFrameSplit,
                         ::testing::Values(SplitCase{"whole", {0}}, SplitCase{"headerSplit", {2, 3, 0}},
                                           SplitCase{"byteByByte", {}}, SplitCase{"uneven", {7, 1000, 65536, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServiceFrame, AnnouncedLengthBeyondTheLimitBreaksTheStreamBeforeAnyBody)
{
    ServiceFrameReader reader;
    const uint32_t tooLarge = kServiceFrameMax + 1;
    const char head[4] = {char(tooLarge >> 24), char(tooLarge >> 16), char(tooLarge >> 8), char(tooLarge)};
    reader.append(head, 4);
    std::string body;
    EXPECT_EQ(reader.next(body), ServiceFrameReader::Result::TooLarge);
    // Nothing is kept for it, and the stream stays broken.
    EXPECT_EQ(reader.pending(), 0u);
    const std::string later = frame("{}");
    // Even a well-formed frame is not read after the break.
    reader.append(later.data(), later.size());
    EXPECT_EQ(reader.next(body), ServiceFrameReader::Result::TooLarge);
}

TEST(ServiceFrame, LimitItselfIsAccepted)
{
    ServiceFrameReader reader;
    const char head[4] = {char(kServiceFrameMax >> 24), char(kServiceFrameMax >> 16), char(kServiceFrameMax >> 8),
                          char(kServiceFrameMax)};
    reader.append(head, 4);
    std::string body;
    // At exactly the limit the reader waits for the body instead of giving up.
    EXPECT_EQ(reader.next(body), ServiceFrameReader::Result::NeedMore);
}

} // namespace
} // namespace platform
