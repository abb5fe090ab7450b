// A packet-level TCP peer for the stack: it owns the stack's interface "ho0" (10.10.10.2/24, MTU
// 1500, TCP accepted for any destination), injects hand-made IPv4 segments, decodes every segment
// the stack sends (checking the stack's checksums), and owns the clock: time moves only when a test
// says so, and tcp_tmr runs at every 250 ms boundary of that virtual time. A test can thereby play
// a peer that goes silent, shrinks its window or acknowledges late, and see exactly what the
// stack sends and when. One peer at a time (the stack has one interface); stack thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lwip/netif.h"
#include "lwip/pbuf.h"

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
    std::vector<TcpSegment> m_sent;
};

// The client end of one connection to the stack, keeping its own sequence numbers: what it sends
// starts at its next sequence number and acknowledges what it has received in order.
class TcpPeerFlow {
public:
    TcpPeerFlow(TcpTestPeer& peer, uint16_t sport, std::string dst = "198.51.100.7", uint16_t dport = 443);

    // SYN (with an MSS option of `mss`), the stack's SYN-ACK, the final ACK. False when the stack did
    // not answer with a SYN-ACK.
    bool open(uint32_t isn = 1000, uint16_t wnd = 65535, uint16_t mss = 1460);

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

} // namespace kvtest
