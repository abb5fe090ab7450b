// The keyed hash against the published SipHash-2-4 vectors (key 00..0f, messages 00, 00 01, ...),
// and the reduced-round form the rule tables use differs from it under the same key.
#include "platform/hash/SipHash.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SipHash, MatchesThePublishedSipHash24Vectors)
{
    const platform::SipKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
    std::vector<uint8_t> message;
    for (uint8_t i = 0; i < 16; ++i) {
        message.push_back(i);
    }
    struct Case {
        size_t length;
        uint64_t expected;
    };
    for (const Case& c :
         {Case{0, 0x726fdb47dd0e0e31ULL}, Case{1, 0x74f839c593dc67fdULL}, Case{7, 0xab0200f58b01d137ULL},
          Case{8, 0x93f5f5799a932462ULL}, Case{15, 0xa129ca6149be45e5ULL}}) {
        EXPECT_EQ(platform::sipHash(key, message.data(), c.length, 2, 4), c.expected) << c.length << " bytes";
    }
    EXPECT_NE(platform::sipHash(key, message.data(), 15, 1, 3), 0xa129ca6149be45e5ULL);
}

} // namespace
