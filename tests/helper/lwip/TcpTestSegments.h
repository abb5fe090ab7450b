// Hand-made TCP segments for unit tests of the state machine: a fixture on the test interface
// that builds segments from a client to any destination, reads back what the stack sent, and
// drives a connection through the handshake with the name-bound listener.
#pragma once

#include <cstring>
#include <optional>

#include "helper/lwip/LwipTestNetif.h"
#include "lwip/tcp.h"
#include "lwip/tcp_priv.h"

namespace kvtest {

struct SegmentSpec {
    const char* src = "10.10.10.1";
    uint16_t sport = 40000;
    const char* dst = "198.51.100.7";
    uint16_t dport = 443;
    uint32_t seq = 0;
    uint32_t ack = 0;
    uint8_t flags = 0;
    uint16_t wnd = 65535;
    Bytes options;
    Bytes data;
};

inline Bytes tcpSegmentBytes(const SegmentSpec& s)
{
    Bytes opts = s.options;
    while (opts.size() % 4 != 0) {
        opts.push_back(0);
    }
    Bytes t(20 + opts.size() + s.data.size());
    auto put16 = [&](size_t at, uint16_t v) {
        t[at] = static_cast<uint8_t>(v >> 8);
        t[at + 1] = static_cast<uint8_t>(v);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, static_cast<uint16_t>(v >> 16));
        put16(at + 2, static_cast<uint16_t>(v));
    };
    put16(0, s.sport);
    put16(2, s.dport);
    put32(4, s.seq);
    put32(8, s.ack);
    t[12] = static_cast<uint8_t>(((20 + opts.size()) / 4) << 4);
    t[13] = s.flags;
    put16(14, s.wnd);
    std::copy(opts.begin(), opts.end(), t.begin() + 20);
    std::copy(s.data.begin(), s.data.end(), t.begin() + 20 + static_cast<long>(opts.size()));
    return ipv4Packet(IP_PROTO_TCP, s.src, s.dst, t);
}

// A TCP segment the stack sent, decoded.
struct SentSegment {
    uint32_t src = 0, dst = 0;
    uint16_t sport = 0, dport = 0;
    uint32_t seq = 0, ack = 0;
    uint8_t flags = 0;
    uint16_t wnd = 0;
    uint8_t ttl = 0;
    size_t dataLen = 0;
};

inline std::optional<SentSegment> decodeSent(const Bytes& pk)
{
    if (pk.size() < 40 || pk[9] != IP_PROTO_TCP) {
        return std::nullopt;
    }
    const size_t ihl = (pk[0] & 15U) * 4U;
    auto g16 = [&](size_t at) { return static_cast<uint16_t>((pk[at] << 8) | pk[at + 1]); };
    auto g32 = [&](size_t at) { return (static_cast<uint32_t>(g16(at)) << 16) | g16(at + 2); };
    SentSegment s;
    std::memcpy(&s.src, &pk[12], 4);
    std::memcpy(&s.dst, &pk[16], 4);
    s.ttl = pk[8];
    s.sport = g16(ihl);
    s.dport = g16(ihl + 2);
    s.seq = g32(ihl + 4);
    s.ack = g32(ihl + 8);
    s.flags = pk[ihl + 13];
    s.wnd = g16(ihl + 14);
    s.dataLen = pk.size() - ihl - ((pk[ihl + 12] >> 4) * 4U);
    return s;
}

class TcpSegmentsTest : public LwipTestNetif {
protected:
    void SetUp() override
    {
        LwipTestNetif::SetUp();
        m_listener = tcp_new_ip_type(IPADDR_TYPE_V4);
        ASSERT_EQ(tcp_bind_to_netif(m_listener, "ho0"), ERR_OK);
        m_listener = tcp_listen(m_listener);
        ASSERT_NE(m_listener, nullptr);
        tcp_arg(m_listener, this);
        tcp_accept(m_listener, onAccept);
    }

    void TearDown() override
    {
        while (tcp_active_pcbs != nullptr) {
            tcp_abort(tcp_active_pcbs);
        }
        while (tcp_tw_pcbs != nullptr) {
            tcp_abort(tcp_tw_pcbs);
        }
        tcp_close(m_listener);
        LwipTestNetif::TearDown();
    }

    void send(const SegmentSpec& s) { input(tcpSegmentBytes(s)); }

    std::vector<SentSegment> takeSent()
    {
        std::vector<SentSegment> out;
        for (const Bytes& b : s_sent) {
            if (auto d = decodeSent(b)) {
                out.push_back(*d);
            }
        }
        s_sent.clear();
        return out;
    }

    // Completes a handshake from the client port `sport`; returns the accepted PCB.
    struct tcp_pcb* connect(uint16_t sport, uint32_t clientIsn = 1000)
    {
        m_accepted = nullptr;
        SegmentSpec syn;
        syn.sport = sport;
        syn.seq = clientIsn;
        syn.flags = TCP_SYN;
        syn.options = {2, 4, 0x05, 0xb4};
        send(syn);
        auto sent = takeSent();
        if (sent.size() != 1 || sent[0].flags != (TCP_SYN | TCP_ACK)) {
            ADD_FAILURE() << "no SYN-ACK";
            return nullptr;
        }
        m_serverIsn = sent[0].seq;
        SegmentSpec ack;
        ack.sport = sport;
        ack.seq = clientIsn + 1;
        ack.ack = m_serverIsn + 1;
        ack.flags = TCP_ACK;
        send(ack);
        return m_accepted;
    }

    static err_t onAccept(void* arg, struct tcp_pcb* pcb, err_t)
    {
        auto* self = static_cast<TcpSegmentsTest*>(arg);
        self->m_accepted = pcb;
        tcp_arg(pcb, self);
        tcp_err(pcb, onErr);
        return ERR_OK;
    }

    static void onErr(void* arg, err_t err)
    {
        auto* self = static_cast<TcpSegmentsTest*>(arg);
        self->m_errors.push_back(err);
    }

    struct tcp_pcb* m_listener = nullptr;
    struct tcp_pcb* m_accepted = nullptr;
    uint32_t m_serverIsn = 0;
    std::vector<err_t> m_errors;
};

} // namespace kvtest
