/*
 * Hashes a byte string under a 128-bit key into 64 bits. sipHash seeds a four-word state from the
 * key, absorbs the input as little-endian words, then runs the finalization rounds and folds the
 * state into one word. Reading byte by byte makes the result independent of the host's byte order
 * and the data's alignment.
 */
#include "platform/hash/SipHash.h"

namespace platform {

namespace {

// `bits` must be 1 to 63: 0 would shift by 64, which is undefined.
inline uint64_t rotl(uint64_t x, int bits)
{
    return (x << bits) | (x >> (64 - bits));
}

struct SipState {
    uint64_t v0, v1, v2, v3;

    void round()
    {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void rounds(int count)
    {
        for (int i = 0; i < count; ++i) {
            round();
        }
    }
};

// Up to 8 bytes as a little-endian word.
uint64_t littleEndianWord(const unsigned char* bytes, size_t count)
{
    uint64_t word = 0;
    for (size_t i = 0; i < count; ++i) {
        word |= uint64_t{bytes[i]} << (8 * i);
    }
    return word;
}

} // namespace

uint64_t sipHash(const SipKey& key, const void* data, size_t length, int compressionRounds, int finalizationRounds)
{
    SipState s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL, key.k0 ^ 0x6c7967656e657261ULL,
               key.k1 ^ 0x7465646279746573ULL};
    const auto* bytes = static_cast<const unsigned char*>(data);
    const size_t whole = length / 8 * 8;
    const auto absorb = [&](uint64_t word) {
        s.v3 ^= word;
        s.rounds(compressionRounds);
        s.v0 ^= word;
    };
    for (size_t i = 0; i < whole; i += 8) {
        absorb(littleEndianWord(bytes + i, 8));
    }
    // At most 7 bytes remain, so the top byte is free for the length modulo 256. With 13 bytes,
    // `whole` is 8, five bytes go in here and the top byte is 13; with 8 bytes this word still
    // goes in, holding the length alone.
    absorb(littleEndianWord(bytes + whole, length - whole) | (uint64_t{length & 0xFF} << 56));
    s.v2 ^= 0xFF;
    s.rounds(finalizationRounds);
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

} // namespace platform
