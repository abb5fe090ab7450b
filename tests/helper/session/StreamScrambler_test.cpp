// The stream scrambling of the TCP relay tunnel: key byte p mod 8 on stream byte p, whatever the
// pieces the stream comes in.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "session/StreamScrambler.h"
#include "support/HexBytes.h"

namespace {

using kvproxy::relay::StreamScrambler;

const std::array<uint8_t, 8> kKey = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};

TEST(StreamScrambler, XorsEachByteWithTheKeyAtItsPosition)
{
    StreamScrambler scrambler(kKey);
    std::vector<uint8_t> bytes(10, 0);
    scrambler.apply(bytes);
    EXPECT_EQ(kvtest::toHex(bytes), "01020408102040800102");
    EXPECT_EQ(scrambler.position(), 10u);
}

TEST(StreamScrambler, PiecesScrambleAsTheWhole)
{
    std::vector<uint8_t> plain(1000);
    std::iota(plain.begin(), plain.end(), uint8_t{0});
    std::vector<uint8_t> whole = plain;
    StreamScrambler(kKey).apply(whole);

    for (size_t step : {1u, 3u, 7u, 8u, 13u, 999u}) {
        std::vector<uint8_t> pieces = plain;
        StreamScrambler scrambler(kKey);
        for (size_t i = 0; i < pieces.size(); i += step) {
            scrambler.apply(std::span(pieces).subspan(i, std::min(step, pieces.size() - i)));
        }
        EXPECT_EQ(pieces, whole) << step;
        // The same operation at the same positions gives the bytes back.
        StreamScrambler back(kKey);
        back.apply(pieces);
        EXPECT_EQ(pieces, plain);
    }
}

} // namespace
