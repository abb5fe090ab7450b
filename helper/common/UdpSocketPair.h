// Loopback UDP socket pairs for the engine's internal channels (control pipe, split-flow input,
// DNS-over-TLS). A pair is one value: first descriptor in the high 32 bits, second in the low
// 32 bits; -1 on failure. Neither socket allows address reuse, so no other socket can take its
// port while it is open.
#pragma once

#include <cstdint>

namespace kvproxy {

// Both sockets connected to each other.
int64_t createConnectedUdpSocketPair();
// Only the first connected to the second; the second accepts datagrams from any local sender.
int64_t createUdpSocketPair();

inline int socketPairFirst(int64_t pair)
{
    return static_cast<int>(static_cast<uint64_t>(pair) >> 32);
}
inline int socketPairSecond(int64_t pair)
{
    return static_cast<int>(static_cast<uint32_t>(pair));
}

} // namespace kvproxy
