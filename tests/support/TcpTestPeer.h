// A packet-level TCP peer for the stack: it owns the stack's interface "ho0" (10.10.10.2/24, MTU
// 1500, TCP accepted for any destination), injects hand-made IPv4 segments, decodes every segment
// the stack sends (checking the stack's checksums), and owns the clock: time moves only when a test
// says so, and tcp_tmr runs at every 250 ms boundary of that virtual time. A test can thereby play
// a peer that goes silent, shrinks its window or acknowledges late, and see exactly what the
// stack sends and when. One peer at a time (the stack has one interface); stack thread only.
// Header-only, so the benchmarks can use it too.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lwip/StackPort.h"
#include "lwip/inet_chksum.h"
#include "lwip/init.h"
#include "lwip/ip.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/prot/tcp.h"
#include "lwip/tcp.h"
#include "lwip/tcp_priv.h"
#include "lwip/timeouts.h"
#include "support/TcpSegmentCodec.h"

namespace kvtest {

class TcpTestPeer {
public:
    static constexpr uint32_t kTimerMs = 250;

    TcpTestPeer();
    ~TcpTestPeer();
    TcpTestPeer(const TcpTestPeer&) = delete;
    TcpTestPeer& operator=(const TcpTestPeer&) = delete;

    // False when the interface could not be added (the test should stop).
    bool ok() const { return m_ok; }
    struct netif* netif() { return &m_netif; }

    // Hands an IP packet to the interface as the host does.
    void injectPacket(const Bytes& packet);
    // The same, the packet already cut into a pbuf chain by the caller.
    void injectChain(struct pbuf* chain);
    void inject(const TcpSegment& s) { injectPacket(encodeTcpIpv4(s)); }

    // Everything the stack sent since the last take, in order.
    std::vector<TcpSegment> take();
    // What the stack sent to client port `port`; other segments stay queued.
    std::vector<TcpSegment> takeFor(uint16_t port);
    // Raw packets the stack sent that were not IPv4 TCP, or failed to decode.
    size_t undecodedCount() const { return m_undecoded; }
    // Segments the stack sent with a wrong IP header or TCP checksum.
    size_t badChecksumCount() const { return m_badChecksums; }
    // Segments the stack marked for the device to complete their TCP checksum; the peer completes
    // it as the device would (the field holds the pseudo-header's sum) before checking it.
    size_t leftToDeviceCount() const { return m_leftToDevice; }

    // Virtual milliseconds since the peer was made.
    uint32_t nowMs() const { return m_nowMs; }
    // Moves the clock by `ms`, running tcp_tmr at every 250 ms boundary crossed.
    void advance(uint32_t ms);

private:
    static err_t output(struct netif* nif, struct pbuf* p, const ip4_addr_t* dst);
    static err_t init(struct netif* nif);
    static uint32_t clock();

    struct netif m_netif {};
    bool m_ok = false;
    uint32_t m_nowMs = 0;
    size_t m_undecoded = 0;
    size_t m_badChecksums = 0;
    size_t m_leftToDevice = 0;
    std::vector<TcpSegment> m_sent;
};

// The client end of one connection to the stack, keeping its own sequence numbers: what it sends
// starts at its next sequence number and acknowledges what it has received in order.
class TcpPeerFlow {
public:
    TcpPeerFlow(TcpTestPeer& peer, uint16_t sport, std::string dst = "198.51.100.7", uint16_t dport = 443);

    // SYN (with an MSS option of `mss`, and a window scale option of `wscale` when given), the
    // stack's SYN-ACK, the final ACK. False when the stack did not answer with a SYN-ACK.
    bool open(uint32_t isn = 1000, uint16_t wnd = 65535, uint16_t mss = 1460,
              std::optional<uint8_t> wscale = std::nullopt);

    // A segment at the flow's numbers, not sent yet.
    TcpSegment segment(uint8_t flags, Bytes data = {}) const;
    // Sends `s`; when it starts at the flow's next sequence number, that moves past it.
    void send(const TcpSegment& s);
    void sendData(const Bytes& data, uint8_t flags = 0x18 /* ACK | PSH */);
    void sendFin();
    // A pure ACK of everything received so far, with the flow's window.
    void sendAck();
    // A pure ACK of `ackno` (which need not be what was received).
    void sendAckOf(uint32_t ackno);
    void setWindow(uint16_t wnd) { m_wnd = wnd; }

    // Segments the stack sent to this flow since the last take. In-order data (and a FIN) moves the
    // flow's receive point, so the next ACK covers it; the bytes are kept in received().
    std::vector<TcpSegment> take();
    // Steps the clock 250 ms at a time until the stack sends this flow a segment that `wanted`
    // accepts (any segment when empty), or until `maxMs` passed. Returns every segment taken
    // meanwhile (as by take()); the virtual time the wanted one left at goes to `atMs`.
    std::vector<TcpSegment> waitFor(uint32_t maxMs, const std::function<bool(const TcpSegment&)>& wanted = {},
                                    uint32_t* atMs = nullptr);
    // The same, waiting for a segment that carries data.
    std::vector<TcpSegment> waitForData(uint32_t maxMs, uint32_t* atMs = nullptr);

    uint16_t port() const { return m_sport; }
    uint32_t sndNxt() const { return m_sndNxt; }
    uint32_t rcvNxt() const { return m_rcvNxt; }
    uint32_t serverIsn() const { return m_serverIsn; }
    const Bytes& received() const { return m_received; }
    bool finReceived() const { return m_finReceived; }

private:
    TcpTestPeer& m_peer;
    uint16_t m_sport;
    std::string m_dst;
    uint16_t m_dport;
    uint32_t m_sndNxt = 0;
    uint32_t m_rcvNxt = 0;
    uint32_t m_serverIsn = 0;
    uint16_t m_wnd = 65535;
    Bytes m_received;
    bool m_finReceived = false;
};

namespace tcp_peer_detail {

// The virtual time of the one live peer, read by the stack through sys_now.
inline uint32_t g_peerNowMs = 0;

} // namespace tcp_peer_detail

inline TcpTestPeer::TcpTestPeer()
{
    static std::once_flag once;
    std::call_once(once, [] {
        kvproxy::wireStackPort(); // as the engine starts the stack
        lwip_init();
    });
    tcp_peer_detail::g_peerNowMs = 0;
    sys_now_set_source(clock);
    // The next tcp_tmr call is a slow one: slow ticks fall at 250, 750, 1250 ms ... of virtual time.
    tcp_timer = 0;
    ip4_addr_t addr;
    ip4_addr_t mask;
    ip4addr_aton("10.10.10.2", &addr);
    ip4addr_aton("255.255.255.0", &mask);
    m_netif.mtu = 1500;
    if (netif_add(&m_netif, &addr, &mask, nullptr, this, init, ip_input) == nullptr) {
        return;
    }
    netif_set_up(&m_netif);
    netif_set_link_up(&m_netif);
    netif_set_accept_any_tcp(&m_netif, 1);
    netif_set_default(&m_netif);
    m_ok = true;
}

inline TcpTestPeer::~TcpTestPeer()
{
    if (m_ok) {
        netif_remove(&m_netif);
    }
    sys_now_set_source(nullptr);
}

inline err_t TcpTestPeer::init(struct netif* nif)
{
    nif->name[0] = 'h';
    nif->name[1] = 'o';
    nif->output = output;
    return ERR_OK;
}

inline uint32_t TcpTestPeer::clock()
{
    return tcp_peer_detail::g_peerNowMs;
}

inline err_t TcpTestPeer::output(struct netif* nif, struct pbuf* p, const ip4_addr_t*)
{
    auto* self = static_cast<TcpTestPeer*>(nif->state);
    Bytes pk(p->tot_len);
    pbuf_copy_partial(p, pk.data(), p->tot_len, 0);
    if ((p->flags & PBUF_FLAG_TCP_CSUM_LEFT) != 0 && pk.size() >= 40) {
        ++self->m_leftToDevice;
        const size_t ip = static_cast<size_t>(pk[0] & 0x0F) * 4;
        const u16_t sum = inet_chksum(pk.data() + ip, static_cast<u16_t>(pk.size() - ip));
        std::memcpy(pk.data() + ip + 16, &sum, 2);
    }
    if (auto s = decodeTcpIpv4(pk)) {
        self->m_badChecksums += s->checksumsOk ? 0 : 1;
        self->m_sent.push_back(std::move(*s));
    } else {
        ++self->m_undecoded;
    }
    return ERR_OK;
}

inline void TcpTestPeer::injectPacket(const Bytes& packet)
{
    struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(packet.size()), PBUF_POOL);
    if (p == nullptr) {
        return;
    }
    pbuf_take(p, packet.data(), static_cast<u16_t>(packet.size()));
    injectChain(p);
}

inline void TcpTestPeer::injectChain(struct pbuf* chain)
{
    if (m_netif.input(chain, &m_netif) != ERR_OK) {
        pbuf_free(chain);
    }
}

inline std::vector<TcpSegment> TcpTestPeer::take()
{
    std::vector<TcpSegment> out;
    out.swap(m_sent);
    return out;
}

inline std::vector<TcpSegment> TcpTestPeer::takeFor(uint16_t port)
{
    std::vector<TcpSegment> mine;
    std::vector<TcpSegment> rest;
    for (TcpSegment& s : m_sent) {
        (s.dport == port ? mine : rest).push_back(std::move(s));
    }
    m_sent.swap(rest);
    return mine;
}

inline void TcpTestPeer::advance(uint32_t ms)
{
    const uint32_t end = m_nowMs + ms;
    while (m_nowMs / kTimerMs != end / kTimerMs) {
        m_nowMs = (m_nowMs / kTimerMs + 1) * kTimerMs;
        tcp_peer_detail::g_peerNowMs = m_nowMs;
        tcp_tmr();
    }
    m_nowMs = end;
    tcp_peer_detail::g_peerNowMs = m_nowMs;
}

inline TcpPeerFlow::TcpPeerFlow(TcpTestPeer& peer, uint16_t sport, std::string dst, uint16_t dport)
    : m_peer(peer), m_sport(sport), m_dst(std::move(dst)), m_dport(dport)
{
}

inline bool TcpPeerFlow::open(uint32_t isn, uint16_t wnd, uint16_t mss, std::optional<uint8_t> wscale)
{
    m_sndNxt = isn;
    m_wnd = wnd;
    TcpSegment syn = segment(TCP_SYN);
    syn.ack = 0;
    syn.options = {2, 4, static_cast<uint8_t>(mss >> 8), static_cast<uint8_t>(mss)};
    if (wscale.has_value()) {
        syn.options.insert(syn.options.end(), {1, 3, 3, *wscale});
    }
    send(syn);
    const std::vector<TcpSegment> got = take();
    if (got.size() != 1 || got[0].flags != (TCP_SYN | TCP_ACK) || got[0].ack != isn + 1) {
        return false;
    }
    sendAck();
    return true;
}

inline TcpSegment TcpPeerFlow::segment(uint8_t flags, Bytes data) const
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

inline void TcpPeerFlow::send(const TcpSegment& s)
{
    if (s.seq == m_sndNxt) {
        m_sndNxt += s.seqLen();
    }
    m_peer.inject(s);
}

inline void TcpPeerFlow::sendData(const Bytes& data, uint8_t flags)
{
    send(segment(flags, data));
}

inline void TcpPeerFlow::sendFin()
{
    send(segment(TCP_FIN | TCP_ACK));
}

inline void TcpPeerFlow::sendAck()
{
    send(segment(TCP_ACK));
}

inline void TcpPeerFlow::sendAckOf(uint32_t ackno)
{
    TcpSegment s = segment(TCP_ACK);
    s.ack = ackno;
    send(s);
}

inline std::vector<TcpSegment> TcpPeerFlow::take()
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

inline std::vector<TcpSegment>
TcpPeerFlow::waitFor(uint32_t maxMs, const std::function<bool(const TcpSegment&)>& wanted, uint32_t* atMs)
{
    std::vector<TcpSegment> all;
    const uint32_t start = m_peer.nowMs();
    while (m_peer.nowMs() - start < maxMs) {
        m_peer.advance(TcpTestPeer::kTimerMs);
        bool found = false;
        for (TcpSegment& s : take()) {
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

inline std::vector<TcpSegment> TcpPeerFlow::waitForData(uint32_t maxMs, uint32_t* atMs)
{
    return waitFor(
        maxMs, [](const TcpSegment& s) { return !s.data.empty(); }, atMs);
}

} // namespace kvtest
