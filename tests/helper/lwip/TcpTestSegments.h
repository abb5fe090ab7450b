// Hand-made TCP segments for unit tests of the state machine: a fixture around the packet-level
// peer (support/TcpTestPeer.h) with the name-bound listener "ho0", a connection helper, and an
// application that records what the stack hands it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "helper/lwip/LwipTestNetif.h"
#include "lwip/tcp.h"
#include "lwip/tcp_priv.h"
#include "support/TcpTestPeer.h"

namespace kvtest {

class TcpSegmentsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_peer = std::make_unique<TcpTestPeer>();
        ASSERT_TRUE(m_peer->ok());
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
        if (m_listener != nullptr) {
            tcp_close(m_listener);
        }
        EXPECT_EQ(m_peer->badChecksumCount(), 0u) << "the stack sent a segment with a wrong checksum";
        m_peer.reset();
    }

    void send(const TcpSegment& s) { m_peer->inject(s); }
    std::vector<TcpSegment> takeSent() { return m_peer->take(); }

    // Completes a handshake from the client port `sport`; returns the accepted PCB.
    struct tcp_pcb* connect(uint16_t sport, uint32_t clientIsn = 1000)
    {
        m_accepted = nullptr;
        TcpPeerFlow flow(*m_peer, sport);
        if (!flow.open(clientIsn)) {
            ADD_FAILURE() << "no SYN-ACK";
            return nullptr;
        }
        m_serverIsn = flow.serverIsn();
        return m_accepted;
    }

    // Opens `flow` (window field `wnd`, window scale option `wscale` when given) and gives the
    // accepted PCB the recording application.
    struct tcp_pcb* open(TcpPeerFlow& flow, uint16_t wnd = 65535, uint32_t clientIsn = 1000,
                         std::optional<uint8_t> wscale = std::nullopt)
    {
        m_accepted = nullptr;
        if (!flow.open(clientIsn, wnd, 1460, wscale)) {
            ADD_FAILURE() << "no SYN-ACK";
            return nullptr;
        }
        m_serverIsn = flow.serverIsn();
        if (m_accepted != nullptr) {
            tcp_recv(m_accepted, onAppRecv);
            tcp_sent(m_accepted, onAppSent);
        }
        return m_accepted;
    }

    // An active open of the stack to 10.10.10.1:8080 (its errors are recorded in m_errors): the PCB,
    // with the SYN it sent in `syn` and, in `reply`, a segment from that peer back to it (sequence
    // number 7000, no flags yet) that acknowledges the SYN. Null when no single SYN left.
    struct tcp_pcb* activeOpen(TcpSegment& syn, TcpSegment& reply)
    {
        struct tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_V4);
        if (pcb == nullptr) {
            ADD_FAILURE() << "no PCB";
            return nullptr;
        }
        tcp_arg(pcb, this);
        tcp_err(pcb, onErr);
        ip_addr_t peer;
        ipaddr_aton("10.10.10.1", &peer);
        const err_t err = tcp_connect(pcb, &peer, 8080, nullptr);
        const std::vector<TcpSegment> sent = takeSent();
        if (err != ERR_OK || sent.size() != 1 || sent[0].flags != TCP_SYN) {
            ADD_FAILURE() << "no SYN";
            return nullptr;
        }
        syn = sent[0];
        reply = TcpSegment{};
        reply.src = "10.10.10.1";
        reply.sport = 8080;
        reply.dst = syn.src;
        reply.dport = syn.sport;
        reply.seq = 7000;
        reply.ack = syn.seq + 1;
        return pcb;
    }

    // The state of the stack's live connection that the peer's segment `from` belongs to, looked up
    // in the stack's own list; none once the stack has ended (and freed) it. A test that may have
    // made the stack end a connection reads it through this, never through a PCB pointer it kept.
    static std::optional<enum tcp_state> liveState(const TcpSegment& from)
    {
        for (struct tcp_pcb* pcb = tcp_active_pcbs; pcb != nullptr; pcb = pcb->next) {
            if (pcb->local_port == from.dport && pcb->remote_port == from.sport) {
                return pcb->state;
            }
        }
        return std::nullopt;
    }

    // Writes `data` from the stack's application (copied) and calls tcp_output.
    static err_t write(struct tcp_pcb* pcb, const Bytes& data, uint8_t flags = TCP_WRITE_FLAG_COPY)
    {
        const err_t err = tcp_write(pcb, data.data(), static_cast<uint16_t>(data.size()), flags);
        if (err == ERR_OK) {
            tcp_output(pcb);
        }
        return err;
    }

    static Bytes pattern(size_t n, uint8_t first = 0)
    {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i) {
            b[i] = static_cast<uint8_t>(first + i);
        }
        return b;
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

    // The recording application: keeps the data (consuming it unless m_appConsumes is false; refusing
    // it while m_appRefuses is set) and counts FINs and acknowledged bytes.
    static err_t onAppRecv(void* arg, struct tcp_pcb* pcb, struct pbuf* p, err_t)
    {
        auto* self = static_cast<TcpSegmentsTest*>(arg);
        if (p == nullptr) {
            ++self->m_appFins;
            return ERR_OK;
        }
        if (self->m_appRefuses) {
            return ERR_MEM;
        }
        const Bytes got = pbufBytes(p);
        self->m_appData.insert(self->m_appData.end(), got.begin(), got.end());
        if (self->m_appConsumes) {
            tcp_recved(pcb, p->tot_len);
        }
        pbuf_free(p);
        return ERR_OK;
    }

    static err_t onAppSent(void* arg, struct tcp_pcb*, uint16_t len)
    {
        static_cast<TcpSegmentsTest*>(arg)->m_appAcked += len;
        return ERR_OK;
    }

    std::unique_ptr<TcpTestPeer> m_peer;
    struct tcp_pcb* m_listener = nullptr;
    struct tcp_pcb* m_accepted = nullptr;
    uint32_t m_serverIsn = 0;
    std::vector<err_t> m_errors;
    Bytes m_appData;
    int m_appFins = 0;
    uint32_t m_appAcked = 0;
    bool m_appConsumes = true;
    bool m_appRefuses = false;
};

} // namespace kvtest
