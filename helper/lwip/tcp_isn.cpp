// Initial sequence numbers after RFC 6528: ISN = M + F(local address and port, remote address and
// port, secret). M is a counter that advances with the stack's clock, F a SipHash-2-4 keyed with
// a per-process secret from the system's random source, so an off-path host that sees one
// connection cannot predict the numbers of another and blindly inject segments into it.
#include <cstring>
#include <sys/random.h>

#include "lwip/tcp_priv.h"

namespace {

uint32_t g_issCounter = TCP_ISS_START;
uint64_t g_key[2];
bool g_keyed = false;

inline uint64_t rotl(uint64_t x, int b)
{
    return (x << b) | (x >> (64 - b));
}

inline void sipRound(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3)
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

// SipHash-2-4 of `len` bytes (Aumasson and Bernstein, 2012).
uint64_t sipHash24(const uint64_t key[2], const uint8_t* data, size_t len)
{
    uint64_t v0 = 0x736f6d6570736575ULL ^ key[0];
    uint64_t v1 = 0x646f72616e646f6dULL ^ key[1];
    uint64_t v2 = 0x6c7967656e657261ULL ^ key[0];
    uint64_t v3 = 0x7465646279746573ULL ^ key[1];
    const size_t whole = len & ~static_cast<size_t>(7);
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t m = 0;
        for (int b = 7; b >= 0; --b) {
            m = (m << 8) | data[i + static_cast<size_t>(b)];
        }
        v3 ^= m;
        sipRound(v0, v1, v2, v3);
        sipRound(v0, v1, v2, v3);
        v0 ^= m;
    }
    uint64_t last = static_cast<uint64_t>(len & 0xff) << 56;
    for (size_t i = whole; i < len; ++i) {
        last |= static_cast<uint64_t>(data[i]) << (8 * (i - whole));
    }
    v3 ^= last;
    sipRound(v0, v1, v2, v3);
    sipRound(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) {
        sipRound(v0, v1, v2, v3);
    }
    return v0 ^ v1 ^ v2 ^ v3;
}

void ensureKey()
{
    if (g_keyed) {
        return;
    }
    size_t got = 0;
    auto* out = reinterpret_cast<uint8_t*>(g_key);
    while (got < sizeof(g_key)) {
        const ssize_t n = getrandom(out + got, sizeof(g_key) - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        }
    }
    g_keyed = true;
}

} // namespace

void tcp_isn_reset_counter(void)
{
    g_issCounter = TCP_ISS_START;
}

// Writes the address bytes that matter (4 for IPv4, 16 for IPv6), zero-padded to 16.
static void putAddress(uint8_t* out, const ip_addr_t* addr)
{
    memset(out, 0, 16);
    if (IP_IS_V6(addr)) {
        memcpy(out, ip_2_ip6(addr)->addr, 16);
    } else {
        memcpy(out, &ip_2_ip4(addr)->addr, 4);
    }
}

uint32_t tcp_next_iss(const struct tcp_pcb* pcb)
{
    ensureKey();
    g_issCounter += tcp_ticks;
    uint8_t tuple[37];
    putAddress(tuple, &pcb->local_ip);
    putAddress(tuple + 16, &pcb->remote_ip);
    tuple[32] = static_cast<uint8_t>(pcb->local_port >> 8);
    tuple[33] = static_cast<uint8_t>(pcb->local_port);
    tuple[34] = static_cast<uint8_t>(pcb->remote_port >> 8);
    tuple[35] = static_cast<uint8_t>(pcb->remote_port);
    tuple[36] = IP_IS_V6(&pcb->remote_ip) ? 6 : 4;
    return g_issCounter + static_cast<uint32_t>(sipHash24(g_key, tuple, sizeof(tuple)));
}
