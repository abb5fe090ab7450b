// SipHash-1-3 (Aumasson and Bernstein) with a per-process key.
#include "domainmatch/KeyedHash.h"

#include <sys/random.h>

#include <chrono>
#include <cstring>
#include <random>

namespace Router {

namespace {

struct Key {
    uint64_t k0 = 0;
    uint64_t k1 = 0;
};

Key drawKey()
{
    Key key;
    uint64_t words[2] = {0, 0};
    if (getrandom(words, sizeof(words), 0) == static_cast<ssize_t>(sizeof(words))) {
        key.k0 = words[0];
        key.k1 = words[1];
        return key;
    }
    // No entropy device at all: still no key anyone knows in advance.
    std::random_device device;
    const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    key.k0 = (uint64_t{device()} << 32 | device()) ^ now;
    key.k1 = (uint64_t{device()} << 32 | device()) ^ (now << 17);
    return key;
}

const Key& processKey()
{
    static const Key key = drawKey();
    return key;
}

inline uint64_t rotl(uint64_t x, int bits)
{
    return (x << bits) | (x >> (64 - bits));
}

struct State {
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
    void absorb(uint64_t word)
    {
        v3 ^= word;
        round();
        v0 ^= word;
    }
};

uint64_t littleEndianWord(const unsigned char* bytes, size_t count)
{
    uint64_t word = 0;
    for (size_t i = 0; i < count; ++i) {
        word |= uint64_t{bytes[i]} << (8 * i);
    }
    return word;
}

} // namespace

uint64_t KeyedHash(std::string_view text)
{
    const Key& key = processKey();
    State s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL, key.k0 ^ 0x6c7967656e657261ULL,
            key.k1 ^ 0x7465646279746573ULL};
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t whole = text.size() / 8 * 8;
    for (size_t i = 0; i < whole; i += 8) {
        s.absorb(littleEndianWord(bytes + i, 8));
    }
    s.absorb(littleEndianWord(bytes + whole, text.size() - whole) | (uint64_t{text.size() & 0xFF} << 56));
    s.v2 ^= 0xFF;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

} // namespace Router
