// The XOR scrambling of a TCP relay tunnel's stream: the byte at stream position p (payload bytes
// of one direction counted from 0, the connect header and the reply not counted) is XORed with key
// byte p mod 8. Each direction keeps its own position; the same operation unscrambles.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "session/prot/relay_tunnel.h"

namespace kvproxy::relay {

class StreamScrambler {
public:
    explicit StreamScrambler(const std::array<uint8_t, kScrambleKeySize>& key) : m_key(key) {}

    // Scrambles (or unscrambles) the bytes in place at the current position and moves it on; the
    // position wraps modulo 2^32 as the relay counts it.
    void apply(std::span<uint8_t> bytes);

    uint32_t position() const { return m_position; }

private:
    std::array<uint8_t, kScrambleKeySize> m_key;
    uint32_t m_position = 0;
};

} // namespace kvproxy::relay
