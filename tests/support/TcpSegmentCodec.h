// TCP segments in IPv4 packets for tests: a segment as a record, its encoding with correct
// checksums, and the decoding (with a check of the checksums) of what the stack sends. The sums
// are computed here rather than taken from the stack, so that a test checks the stack instead of
// agreeing with it. Header-only, so the benchmarks can use it too.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lwip/prot/tcp.h"

namespace kvtest {

using Bytes = std::vector<uint8_t>;

// One TCP segment in an IPv4 packet: what the peer sends, or what it decoded from the stack.
struct TcpSegment {
    std::string src = "10.10.10.1";
    uint16_t sport = 40000;
    std::string dst = "198.51.100.7";
    uint16_t dport = 443;
    uint32_t seq = 0;
    uint32_t ack = 0;
    uint8_t flags = 0;
    uint16_t wnd = 65535;
    Bytes options; // padded to a multiple of 4 with end-of-list bytes
    Bytes data;
    uint8_t ttl = 64;
    // Decoded segments only: whether the IP header and TCP checksums were right.
    bool checksumsOk = true;

    // Sequence space the segment occupies: data plus one for SYN and one for FIN.
    uint32_t seqLen() const;
};

// An IPv4 packet carrying `s`, with correct IP header and TCP checksums.
Bytes encodeTcpIpv4(const TcpSegment& s);
// The TCP segment of an IPv4 packet, or nothing when the packet is not IPv4 TCP.
std::optional<TcpSegment> decodeTcpIpv4(const Bytes& packet);

namespace tcp_peer_detail {

inline constexpr uint8_t kProtoTcp = 6;

inline uint16_t get16(const Bytes& b, size_t at)
{
    return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

inline uint32_t get32(const Bytes& b, size_t at)
{
    return (static_cast<uint32_t>(get16(b, at)) << 16) | get16(b, at + 2);
}

inline void put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

inline void put32(Bytes& b, size_t at, uint32_t v)
{
    put16(b, at, static_cast<uint16_t>(v >> 16));
    put16(b, at + 2, static_cast<uint16_t>(v));
}

// RFC 1071 one's-complement sum of 16-bit big-endian words, folded but not inverted.
inline uint32_t sum16(const uint8_t* data, size_t len, uint32_t sum = 0)
{
    for (size_t i = 0; i < len; i += 2) {
        sum += (static_cast<uint32_t>(data[i]) << 8) | (i + 1 < len ? data[i + 1] : 0);
    }
    while (sum >> 16) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return sum;
}

// The TCP checksum over the IPv4 pseudo-header of `ip` and the segment `tcp`.
inline uint16_t tcpChecksum(const uint8_t* ip, const uint8_t* tcp, size_t tcpLen)
{
    uint32_t sum = sum16(ip + 12, 8);
    sum += kProtoTcp;
    sum += static_cast<uint32_t>(tcpLen);
    return static_cast<uint16_t>(~sum16(tcp, tcpLen, sum));
}

inline std::string addrText(const uint8_t* a)
{
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, a, buf, sizeof(buf));
    return buf;
}

} // namespace tcp_peer_detail

inline uint32_t TcpSegment::seqLen() const
{
    return static_cast<uint32_t>(data.size()) + ((flags & TCP_SYN) ? 1U : 0U) + ((flags & TCP_FIN) ? 1U : 0U);
}

inline Bytes encodeTcpIpv4(const TcpSegment& s)
{
    Bytes opts = s.options;
    while (opts.size() % 4 != 0) {
        opts.push_back(0);
    }
    const size_t tcpLen = 20 + opts.size() + s.data.size();
    Bytes pk(20 + tcpLen);
    pk[0] = 0x45;
    tcp_peer_detail::put16(pk, 2, static_cast<uint16_t>(pk.size()));
    tcp_peer_detail::put16(pk, 4, 1);
    pk[8] = s.ttl;
    pk[9] = tcp_peer_detail::kProtoTcp;
    inet_pton(AF_INET, s.src.c_str(), &pk[12]);
    inet_pton(AF_INET, s.dst.c_str(), &pk[16]);
    tcp_peer_detail::put16(pk, 10, static_cast<uint16_t>(~tcp_peer_detail::sum16(pk.data(), 20)));
    tcp_peer_detail::put16(pk, 20, s.sport);
    tcp_peer_detail::put16(pk, 22, s.dport);
    tcp_peer_detail::put32(pk, 24, s.seq);
    tcp_peer_detail::put32(pk, 28, s.ack);
    pk[32] = static_cast<uint8_t>(((20 + opts.size()) / 4) << 4);
    pk[33] = s.flags;
    tcp_peer_detail::put16(pk, 34, s.wnd);
    std::copy(opts.begin(), opts.end(), pk.begin() + 40);
    std::copy(s.data.begin(), s.data.end(), pk.begin() + 40 + static_cast<long>(opts.size()));
    tcp_peer_detail::put16(pk, 36, tcp_peer_detail::tcpChecksum(pk.data(), &pk[20], tcpLen));
    return pk;
}

inline std::optional<TcpSegment> decodeTcpIpv4(const Bytes& pk)
{
    if (pk.size() < 20 || (pk[0] >> 4) != 4 || pk[9] != tcp_peer_detail::kProtoTcp) {
        return std::nullopt;
    }
    const size_t ihl = (pk[0] & 15U) * 4U;
    const size_t total = tcp_peer_detail::get16(pk, 2);
    if (ihl < 20 || total > pk.size() || total < ihl + 20) {
        return std::nullopt;
    }
    const size_t hlen = (pk[ihl + 12] >> 4) * 4U;
    if (hlen < 20 || ihl + hlen > total) {
        return std::nullopt;
    }
    TcpSegment s;
    s.src = tcp_peer_detail::addrText(&pk[12]);
    s.dst = tcp_peer_detail::addrText(&pk[16]);
    s.ttl = pk[8];
    s.sport = tcp_peer_detail::get16(pk, ihl);
    s.dport = tcp_peer_detail::get16(pk, ihl + 2);
    s.seq = tcp_peer_detail::get32(pk, ihl + 4);
    s.ack = tcp_peer_detail::get32(pk, ihl + 8);
    s.flags = pk[ihl + 13];
    s.wnd = tcp_peer_detail::get16(pk, ihl + 14);
    s.options.assign(pk.begin() + static_cast<long>(ihl + 20), pk.begin() + static_cast<long>(ihl + hlen));
    s.data.assign(pk.begin() + static_cast<long>(ihl + hlen), pk.begin() + static_cast<long>(total));
    s.checksumsOk = tcp_peer_detail::sum16(pk.data(), ihl) == 0xffff &&
                    tcp_peer_detail::tcpChecksum(pk.data(), &pk[ihl], total - ihl) == 0;
    return s;
}

} // namespace kvtest
