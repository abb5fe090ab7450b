/*
 * Compares MD5 digests, written as lower-case hex, with known values. Each row goes through one
 * helper that hashes the message in a single step and formats the raw bytes, so a mismatch shows
 * as two readable strings. The empty message is also hashed without a buffer.
 */
#include "common/MD5.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

std::string hexDigest(const std::string& message)
{
    const MD5 md5(message.data(), static_cast<uint32_t>(message.size()));
    std::string out;
    // Two hex digits and the terminating NUL.
    char byte[3];
    for (unsigned i = 0; i < MD5::digestSize; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", md5.digest()[i]);
        out += byte;
    }
    return out;
}

struct DigestCase {
    std::string message;
    std::string digest;
};

class MD5Test : public ::testing::TestWithParam<DigestCase> {};

TEST_P(MD5Test, Digest)
{
    EXPECT_EQ(hexDigest(GetParam().message), GetParam().digest);
}

// The test suite of RFC 1321 appendix A.5, then lengths round the 56-byte padding boundary.
INSTANTIATE_TEST_SUITE_P(
    Rfc1321, MD5Test,
    ::testing::Values(DigestCase{"", "d41d8cd98f00b204e9800998ecf8427e"},
                      DigestCase{"a", "0cc175b9c0f1b6a831c399e269772661"},
                      DigestCase{"abc", "900150983cd24fb0d6963f7d28e17f72"},
                      DigestCase{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
                      DigestCase{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
                      DigestCase{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                                 "d174ab98d277d9f5a5611c2c9f419d9f"},
                      DigestCase{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                                 "57edf4a22be3c955ac49da2e2107b67a"}));

// Padding takes one marker byte and an eight-byte length in blocks of 64. With 55 bytes that fills
// one block exactly (55 + 1 + 8 = 64); 56 bytes need a second block. A 64-byte message is a full
// block followed by one of padding only, and 65 carries one byte over.
INSTANTIATE_TEST_SUITE_P(PaddingBoundaries, MD5Test,
                         ::testing::Values(DigestCase{std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
                                           DigestCase{std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
                                           DigestCase{std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
                                           DigestCase{std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
                                           DigestCase{std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"}));

TEST(MD5NullTest, EmptyMessageMayHaveNoBuffer)
{
    const MD5 md5(nullptr, 0);
    // The first and last bytes of the empty message's digest, d4...7e, as in the first row of the
    // table above.
    EXPECT_EQ(md5.digest()[0], 0xd4);
    EXPECT_EQ(md5.digest()[15], 0x7e);
}

} // namespace
} // namespace kvproxy
