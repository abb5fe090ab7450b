// Initial sequence numbers after RFC 6528: ISN = M + F(local address and port, remote address and
// port, secret). M is a counter that advances with the stack's clock, F a SipHash-2-4 keyed with
// a per-process secret from the system's random source, so an off-path host that sees one
// connection cannot predict the numbers of another and blindly inject segments into it. The
// connection index hashes four-tuples the same way under a second secret, so that a peer cannot
// choose its addresses and ports to fill one bucket.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "lwip/tcp_priv.h"
#include "platform/hash/SipHash.h"

namespace {

uint32_t g_issCounter = TCP_ISS_START;
// Three SipHash keys: one for initial sequence numbers, one for the connection index, one for the
// UDP indexes, so that nothing learnt about one tells anything about the others.
uint64_t g_keys[3][2];
bool g_keyed = false;
tcp_entropy_fn g_entropy = nullptr;

// SipHash-2-4 of `len` bytes.
uint64_t sipHash24(const uint64_t key[2], const uint8_t* data, size_t len)
{
    return platform::sipHash(platform::SipKey{key[0], key[1]}, data, len, 2, 4);
}

ssize_t systemEntropy(void* buf, size_t len, unsigned int flags)
{
    return getrandom(buf, len, flags);
}

// Reads up to `len` bytes from /dev/urandom; the count read.
size_t readUrandom(uint8_t* out, size_t len)
{
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    size_t got = 0;
    while (got < len) {
        const ssize_t n = read(fd, out + got, len - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    return got;
}

void ensureKey()
{
    if (g_keyed) {
        return;
    }
    auto* out = reinterpret_cast<uint8_t*>(g_keys);
    const size_t want = sizeof(g_keys);
    size_t got = 0;
    // getrandom blocks only until the kernel's pool is seeded, so it returns unless a signal
    // interrupts it. A call that keeps failing (ENOSYS on an old kernel, a seccomp filter) must
    // not hold the engine thread forever: a bounded number of tries, then /dev/urandom.
    const tcp_entropy_fn source = g_entropy != nullptr ? g_entropy : systemEntropy;
    for (int attempt = 0; attempt < 8 && got < want; ++attempt) {
        const ssize_t n = source(out + got, want - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            break;
        }
    }
    if (got < want) {
        got += readUrandom(out + got, want - got);
    }
    if (got < want) {
        // No entropy at all: mix what differs between runs. Weaker, but sequence numbers still
        // differ per connection and per process instead of starting from a constant.
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        const uint64_t seed[2] = {static_cast<uint64_t>(ts.tv_sec) ^ (static_cast<uint64_t>(getpid()) << 32),
                                  static_cast<uint64_t>(ts.tv_nsec) ^ reinterpret_cast<uintptr_t>(&got)};
        for (size_t i = got / sizeof(uint64_t); i < want / sizeof(uint64_t); ++i) {
            const uint64_t block = i;
            reinterpret_cast<uint64_t*>(g_keys)[i] = sipHash24(seed, reinterpret_cast<const uint8_t*>(&block), 8);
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

uint64_t tcp_tuple_hash(int key, const ip_addr_t* local_ip, uint16_t local_port, const ip_addr_t* remote_ip,
                        uint16_t remote_port)
{
    ensureKey();
    uint8_t tuple[37];
    putAddress(tuple, local_ip);
    putAddress(tuple + 16, remote_ip);
    tuple[32] = static_cast<uint8_t>(local_port >> 8);
    tuple[33] = static_cast<uint8_t>(local_port);
    tuple[34] = static_cast<uint8_t>(remote_port >> 8);
    tuple[35] = static_cast<uint8_t>(remote_port);
    tuple[36] = IP_IS_V6(remote_ip) ? 6 : 4;
    return sipHash24(g_keys[key], tuple, sizeof(tuple));
}

uint32_t tcp_next_iss(const struct tcp_pcb* pcb)
{
    g_issCounter += tcp_ticks;
    return g_issCounter + static_cast<uint32_t>(tcp_tuple_hash(TCP_HASH_KEY_ISN, &pcb->local_ip, pcb->local_port,
                                                               &pcb->remote_ip, pcb->remote_port));
}

void tcp_set_entropy_source(tcp_entropy_fn source)
{
    g_entropy = source;
    g_keyed = false;
}
