/*
 * Plays the remote TCP end against the lwIP stack without a device or a second thread, under a
 * clock that the test moves. Encoded packets go in through the interface's input; what the stack
 * sends comes back through the output callback, is decoded and waits in `m_sent`. A flow takes the
 * segments addressed to its own port from there and tracks the sequence numbers of one connection.
 * The stack's TCP timers run only inside `advance`. The clock and the stack are global, so one
 * peer may live at a time.
 */
#include "support/TcpTestPeer.h"

#include <arpa/inet.h>

#include <cstring>
#include <mutex>

#include "lwip/init.h"
#include "lwip/ip.h"
#include "lwip/prot/tcp.h"
#include "lwip/tcp.h"
#include "lwip/tcp_priv.h"
#include "lwip/timeouts.h"

namespace kvtest {
namespace {

constexpr uint8_t kProtoTcp = 6;

// The virtual time of the one live peer, read by the stack through sys_now.
uint32_t g_peerNowMs = 0;

uint16_t get16(const Bytes& b, size_t at)
{
    return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

uint32_t get32(const Bytes& b, size_t at)
{
    return (static_cast<uint32_t>(get16(b, at)) << 16) | get16(b, at + 2);
}

void put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

void put32(Bytes& b, size_t at, uint32_t v)
{
    put16(b, at, static_cast<uint16_t>(v >> 16));
    put16(b, at + 2, static_cast<uint16_t>(v));
}

// RFC 1071 one's-complement sum of 16-bit big-endian words, folded but not inverted. Written here
// rather than taken from the stack so that the peer checks the stack instead of agreeing with it.
uint32_t sum16(const uint8_t* data, size_t len, uint32_t sum = 0)
{
    for (size_t i = 0; i < len; i += 2) {
        // An odd last byte counts as the high half of a word whose low half is zero.
        sum += (static_cast<uint32_t>(data[i]) << 8) | (i + 1 < len ? data[i + 1] : 0);
    }
    // One fold can carry again: 0x1ffff becomes 0x10000, and only the second pass gives 1.
    while (sum >> 16) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return sum;
}

// The TCP checksum over the IPv4 pseudo-header of `ip` and the segment `tcp`.
uint16_t tcpChecksum(const uint8_t* ip, const uint8_t* tcp, size_t tcpLen)
{
    // The pseudo-header is both addresses (8 bytes from offset 12), the protocol and the TCP
    // length. Its unfolded sum seeds the sum over the segment.
    uint32_t sum = sum16(ip + 12, 8);
    sum += kProtoTcp;
    sum += static_cast<uint32_t>(tcpLen);
    return static_cast<uint16_t>(~sum16(tcp, tcpLen, sum));
}

std::string addrText(const uint8_t* a)
{
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, a, buf, sizeof(buf));
    return buf;
}

} // namespace

uint32_t TcpSegment::seqLen() const
{
    return static_cast<uint32_t>(data.size()) + ((flags & TCP_SYN) ? 1U : 0U) + ((flags & TCP_FIN) ? 1U : 0U);
}

// Relies on the new vector being zeroed: both checksum fields must read as zero while their sums
// are taken, and the fields not written here stay zero.
Bytes encodeTcpIpv4(const TcpSegment& s)
{
    Bytes opts = s.options;
    while (opts.size() % 4 != 0) {
        opts.push_back(0);
    }
    const size_t tcpLen = 20 + opts.size() + s.data.size();
    Bytes pk(20 + tcpLen);
    pk[0] = 0x45;
    put16(pk, 2, static_cast<uint16_t>(pk.size()));
    put16(pk, 4, 1);
    pk[8] = s.ttl;
    pk[9] = kProtoTcp;
    inet_pton(AF_INET, s.src.c_str(), &pk[12]);
    inet_pton(AF_INET, s.dst.c_str(), &pk[16]);
    // Covers the 20-byte IP header, so length, TTL, protocol and addresses have to be in place
    // first.
    put16(pk, 10, static_cast<uint16_t>(~sum16(pk.data(), 20)));
    put16(pk, 20, s.sport);
    put16(pk, 22, s.dport);
    put32(pk, 24, s.seq);
    put32(pk, 28, s.ack);
    // The header length is in 32-bit words in the upper four bits: with 4 option bytes, 24 / 4 = 6
    // gives 0x60.
    pk[32] = static_cast<uint8_t>(((20 + opts.size()) / 4) << 4);
    pk[33] = s.flags;
    put16(pk, 34, s.wnd);
    std::copy(opts.begin(), opts.end(), pk.begin() + 40);
    std::copy(s.data.begin(), s.data.end(), pk.begin() + 40 + static_cast<long>(opts.size()));
    // Last, because it covers the ports, numbers, flags, options and data written above.
    put16(pk, 36, tcpChecksum(pk.data(), &pk[20], tcpLen));
    return pk;
}

// Wrong checksums do not reject a packet; they only clear `checksumsOk`, so a test can still look
// at the segment. Bad lengths do reject it, which keeps the reads below inside the packet.
std::optional<TcpSegment> decodeTcpIpv4(const Bytes& pk)
{
    if (pk.size() < 20 || (pk[0] >> 4) != 4 || pk[9] != kProtoTcp) {
        return std::nullopt;
    }
    const size_t ihl = (pk[0] & 15U) * 4U;
    const size_t total = get16(pk, 2);
    // The packet may be longer than its stated total, and the surplus is ignored. It must hold at
    // least a bare TCP header: with a 20-byte IP header, a total of 39 is refused and 40 accepted.
    if (ihl < 20 || total > pk.size() || total < ihl + 20) {
        return std::nullopt;
    }
    const size_t hlen = (pk[ihl + 12] >> 4) * 4U;
    if (hlen < 20 || ihl + hlen > total) {
        return std::nullopt;
    }
    TcpSegment s;
    s.src = addrText(&pk[12]);
    s.dst = addrText(&pk[16]);
    s.ttl = pk[8];
    s.sport = get16(pk, ihl);
    s.dport = get16(pk, ihl + 2);
    s.seq = get32(pk, ihl + 4);
    s.ack = get32(pk, ihl + 8);
    s.flags = pk[ihl + 13];
    s.wnd = get16(pk, ihl + 14);
    s.options.assign(pk.begin() + static_cast<long>(ihl + 20), pk.begin() + static_cast<long>(ihl + hlen));
    s.data.assign(pk.begin() + static_cast<long>(ihl + hlen), pk.begin() + static_cast<long>(total));
    // A sum that includes its own correct checksum comes to 0xffff. `tcpChecksum` inverts its
    // result, so there the same outcome reads as 0.
    s.checksumsOk = sum16(pk.data(), ihl) == 0xffff && tcpChecksum(pk.data(), &pk[ihl], total - ihl) == 0;
    return s;
}

TcpTestPeer::TcpTestPeer()
{
    static std::once_flag once;
    // The stack's state is global to the process, so later peers reuse what the first one
    // initialised.
    std::call_once(once, [] { lwip_init(); });
    g_peerNowMs = 0;
    sys_now_set_source(clock);
    // The next tcp_tmr call is a slow one: slow ticks fall at 250, 750, 1250 ms ... of virtual time.
    tcp_timer = 0;
    ip4_addr_t addr;
    ip4_addr_t mask;
    ip4addr_aton("10.10.10.2", &addr);
    ip4addr_aton("255.255.255.0", &mask);
    m_netif.mtu = 1500;
    // `this` becomes the interface's `state`, from which `output` finds its peer. On failure
    // `m_ok` is not set and the destructor leaves the interface alone.
    if (netif_add(&m_netif, &addr, &mask, nullptr, this, init, ip_input) == nullptr) {
        return;
    }
    netif_set_up(&m_netif);
    netif_set_link_up(&m_netif);
    netif_set_accept_any_tcp(&m_netif, 1);
    netif_set_default(&m_netif);
    m_ok = true;
}

TcpTestPeer::~TcpTestPeer()
{
    if (m_ok) {
        netif_remove(&m_netif);
    }
    sys_now_set_source(nullptr);
}

err_t TcpTestPeer::init(struct netif* nif)
{
    nif->name[0] = 'h';
    nif->name[1] = 'o';
    nif->output = output;
    return ERR_OK;
}

uint32_t TcpTestPeer::clock()
{
    return g_peerNowMs;
}

// Flattens the pbuf chain into a copy, because the stack keeps ownership of `p`. Packets that are
// not decodable TCP are only counted.
err_t TcpTestPeer::output(struct netif* nif, struct pbuf* p, const ip4_addr_t*)
{
    auto* self = static_cast<TcpTestPeer*>(nif->state);
    Bytes pk(p->tot_len);
    pbuf_copy_partial(p, pk.data(), p->tot_len, 0);
    if (auto s = decodeTcpIpv4(pk)) {
        self->m_sent.push_back(std::move(*s));
    } else {
        ++self->m_undecoded;
    }
    return ERR_OK;
}

void TcpTestPeer::injectPacket(const Bytes& packet)
{
    struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(packet.size()), PBUF_POOL);
    if (p == nullptr) {
        return;
    }
    pbuf_take(p, packet.data(), static_cast<u16_t>(packet.size()));
    injectChain(p);
}

// Takes over `chain` in either case: the stack owns it once input returns ERR_OK, otherwise it is
// freed here.
void TcpTestPeer::injectChain(struct pbuf* chain)
{
    if (m_netif.input(chain, &m_netif) != ERR_OK) {
        pbuf_free(chain);
    }
}

std::vector<TcpSegment> TcpTestPeer::take()
{
    std::vector<TcpSegment> out;
    out.swap(m_sent);
    return out;
}

// Matches the destination port alone, so flows on one peer need distinct source ports. Both halves
// keep their order, and the other flows' segments stay queued.
std::vector<TcpSegment> TcpTestPeer::takeFor(uint16_t port)
{
    std::vector<TcpSegment> mine;
    std::vector<TcpSegment> rest;
    for (TcpSegment& s : m_sent) {
        (s.dport == port ? mine : rest).push_back(std::move(s));
    }
    m_sent.swap(rest);
    return mine;
}

// Stops at each multiple of the timer period on the way. With a period of 250, going from 100 by
// 500 runs the timer at 250 and 500 and ends at 600.
void TcpTestPeer::advance(uint32_t ms)
{
    const uint32_t end = m_nowMs + ms;
    while (m_nowMs / kTimerMs != end / kTimerMs) {
        m_nowMs = (m_nowMs / kTimerMs + 1) * kTimerMs;
        // Set before the timer call, so that the stack sees the time of this tick and not of the
        // previous one.
        g_peerNowMs = m_nowMs;
        tcp_tmr();
    }
    m_nowMs = end;
    g_peerNowMs = m_nowMs;
}

TcpPeerFlow::TcpPeerFlow(TcpTestPeer& peer, uint16_t sport, std::string dst, uint16_t dport)
    : m_peer(peer), m_sport(sport), m_dst(std::move(dst)), m_dport(dport)
{
}

bool TcpPeerFlow::open(uint32_t isn, uint16_t wnd, uint16_t mss)
{
    m_sndNxt = isn;
    m_wnd = wnd;
    TcpSegment syn = segment(TCP_SYN);
    syn.ack = 0;
    // Option kind 2, length 4, then the MSS in network order: 1460 becomes 5, 180.
    syn.options = {2, 4, static_cast<uint8_t>(mss >> 8), static_cast<uint8_t>(mss)};
    send(syn);
    const std::vector<TcpSegment> got = take();
    // The stack answers within the call that injects the SYN, so no time has to pass. `take` has
    // also set the receive point that the final ACK carries.
    if (got.size() != 1 || got[0].flags != (TCP_SYN | TCP_ACK) || got[0].ack != isn + 1) {
        return false;
    }
    sendAck();
    return true;
}

// Does not move the send point; `send` does. Two segments built before either is sent therefore
// carry the same sequence number.
TcpSegment TcpPeerFlow::segment(uint8_t flags, Bytes data) const
{
    TcpSegment s;
    s.sport = m_sport;
    s.dst = m_dst;
    s.dport = m_dport;
    s.seq = m_sndNxt;
    s.ack = (flags & TCP_ACK) ? m_rcvNxt : 0;
    s.flags = flags;
    s.wnd = m_wnd;
    s.data = std::move(data);
    return s;
}

void TcpPeerFlow::send(const TcpSegment& s)
{
    // Only a segment starting at the send point moves it. From 1000, sending 100 bytes moves it to
    // 1100; repeating them, or sending something further ahead, leaves it there.
    if (s.seq == m_sndNxt) {
        m_sndNxt += s.seqLen();
    }
    m_peer.inject(s);
}

void TcpPeerFlow::sendData(const Bytes& data, uint8_t flags)
{
    send(segment(flags, data));
}

void TcpPeerFlow::sendFin()
{
    send(segment(TCP_FIN | TCP_ACK));
}

void TcpPeerFlow::sendAck()
{
    send(segment(TCP_ACK));
}

// Leaves the receive point as it is, so old or repeated acknowledgements can be sent at will.
void TcpPeerFlow::sendAckOf(uint32_t ackno)
{
    TcpSegment s = segment(TCP_ACK);
    s.ack = ackno;
    send(s);
}

// Returns every segment taken, including those the reassembly passes over. Data beyond a hole is
// not kept, so it enters `m_received` only if the stack sends it again.
std::vector<TcpSegment> TcpPeerFlow::take()
{
    std::vector<TcpSegment> got = m_peer.takeFor(m_sport);
    for (const TcpSegment& s : got) {
        if (s.flags & TCP_RST) {
            continue;
        }
        if (s.flags & TCP_SYN) {
            m_serverIsn = s.seq;
            m_rcvNxt = s.seq + 1;
            continue;
        }
        // Take what starts at or before the receive point and reaches past it.
        const uint32_t end = s.seq + static_cast<uint32_t>(s.data.size());
        const int32_t skip = static_cast<int32_t>(m_rcvNxt - s.seq);
        // With the receive point at 1100, 200 bytes from 1000 give a skip of 100 and add the last
        // 100. A negative skip means a hole; an end before the receive point means old data, and a
        // repeated FIN is dropped that way too.
        if (skip < 0 || static_cast<int32_t>(end - m_rcvNxt) < 0) {
            continue;
        }
        m_received.insert(m_received.end(), s.data.begin() + skip, s.data.end());
        m_rcvNxt = end;
        if (s.flags & TCP_FIN) {
            m_finReceived = true;
            m_rcvNxt = end + 1;
        }
    }
    return got;
}

// Moves time before looking, so segments already waiting are reported after the first step. Time
// goes in whole timer periods and may pass `maxMs`; `atMs` is written only on a match.
std::vector<TcpSegment> TcpPeerFlow::waitFor(uint32_t maxMs, const std::function<bool(const TcpSegment&)>& wanted,
                                             uint32_t* atMs)
{
    std::vector<TcpSegment> all;
    const uint32_t start = m_peer.nowMs();
    while (m_peer.nowMs() - start < maxMs) {
        m_peer.advance(TcpTestPeer::kTimerMs);
        bool found = false;
        for (TcpSegment& s : take()) {
            // An empty `wanted` accepts any segment. After a match the rest of the batch is still
            // collected, as `take` has already removed it from the peer.
            found = found || !wanted || wanted(s);
            all.push_back(std::move(s));
        }
        if (found) {
            if (atMs != nullptr) {
                *atMs = m_peer.nowMs();
            }
            break;
        }
    }
    return all;
}

std::vector<TcpSegment> TcpPeerFlow::waitForData(uint32_t maxMs, uint32_t* atMs)
{
    return waitFor(
        maxMs, [](const TcpSegment& s) { return !s.data.empty(); }, atMs);
}

} // namespace kvtest
