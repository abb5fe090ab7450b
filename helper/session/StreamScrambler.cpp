/*
 * XORs bytes in place, resuming the key where the last call stopped: after 10 bytes, at key byte
 * 2.
 */
#include "session/StreamScrambler.h"

namespace kvproxy::relay {

void StreamScrambler::apply(std::span<uint8_t> bytes)
{
    uint32_t position = m_position;
    for (uint8_t& byte : bytes) {
        byte ^= m_key[position % kScrambleKeySize];
        ++position;
    }
    m_position = position;
}

} // namespace kvproxy::relay
