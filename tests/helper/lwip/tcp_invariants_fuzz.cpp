// Fuzz target: whole TCP conversations against the packet-level peer, with the stack's books
// checked after every step. The input is a program of steps for up to four client flows: hand-made
// segments (sequence and acknowledgement numbers relative to what the flow has sent and
// received, so that they reach the in-window paths), acknowledgements with any window, the
// stack application's writes, reads, refusals, closes and aborts, and the passing of time. After
// each step the queue lengths, the send buffer, the out-of-order queue, lastack and the
// connection lists and index must be consistent; a violation aborts with its description.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "lwip/tcp.h"
#include "lwip/tcp_priv.h"
#include "support/TcpInvariants.h"
#include "support/TcpTestPeer.h"

namespace {

using kvtest::Bytes;
using kvtest::TcpPeerFlow;
using kvtest::TcpSegment;
using kvtest::TcpTestPeer;

constexpr int kFlows = 4;

struct App {
    struct tcp_pcb* pcbs[kFlows] = {};
    bool refuse = false;
    uint32_t unread[kFlows] = {};
};

App* g_app = nullptr;

int slotOf(const struct tcp_pcb* pcb)
{
    const int slot = static_cast<int>(pcb->remote_port) - 50000;
    return slot >= 0 && slot < kFlows ? slot : -1;
}

err_t onRecv(void*, struct tcp_pcb* pcb, struct pbuf* p, err_t)
{
    const int slot = slotOf(pcb);
    if (p == nullptr) {
        // The stream ended: like any well-behaved application, close and forget the PCB (a PCB
        // in TIME_WAIT is freed later without a callback).
        if (slot >= 0 && g_app->pcbs[slot] == pcb) {
            g_app->pcbs[slot] = nullptr;
        }
        tcp_arg(pcb, nullptr);
        tcp_err(pcb, nullptr);
        tcp_recv(pcb, nullptr);
        return tcp_close(pcb) == ERR_OK ? ERR_OK : (tcp_abort(pcb), ERR_ABRT);
    }
    if (g_app->refuse) {
        return ERR_MEM;
    }
    if (slot >= 0) {
        g_app->unread[slot] += p->tot_len;
    }
    pbuf_free(p);
    return ERR_OK;
}

void onErr(void* arg, err_t)
{
    const auto slot = reinterpret_cast<intptr_t>(arg);
    g_app->pcbs[slot] = nullptr;
}

err_t onAccept(void*, struct tcp_pcb* pcb, err_t err)
{
    const int slot = pcb != nullptr ? slotOf(pcb) : -1;
    if (err != ERR_OK || slot < 0) {
        return ERR_VAL;
    }
    g_app->pcbs[slot] = pcb;
    g_app->unread[slot] = 0;
    tcp_arg(pcb, reinterpret_cast<void*>(static_cast<intptr_t>(slot)));
    tcp_recv(pcb, onRecv);
    tcp_err(pcb, onErr);
    return ERR_OK;
}

void check(const char* step)
{
    const std::string violation = kvtest::tcpInvariantViolation();
    if (!violation.empty()) {
        std::fprintf(stderr, "TCP invariant broken after %s: %s\n", step, violation.c_str());
        std::abort();
    }
}

// Reads `n` bytes of the program, zero beyond its end.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t off = 0;
    bool more() const { return off < size; }
    uint32_t take(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            v = (v << 8) | (off < size ? data[off] : 0);
            ++off;
        }
        return v;
    }
};

void runStep(Reader& in, TcpTestPeer& peer, TcpPeerFlow* flows[kFlows])
{
    const uint8_t op = static_cast<uint8_t>(in.take(1));
    const int slot = op & 3;
    TcpPeerFlow& flow = *flows[slot];
    struct tcp_pcb*& pcb = g_app->pcbs[slot];
    switch (op >> 2 & 7) {
    case 0: { // a segment from the peer: flags, seq and ack offsets, window, payload length
        TcpSegment s = flow.segment(static_cast<uint8_t>(in.take(1)));
        s.seq = flow.sndNxt() + static_cast<uint32_t>(static_cast<int16_t>(in.take(2)));
        s.ack = flow.rcvNxt() + static_cast<uint32_t>(static_cast<int16_t>(in.take(2)));
        s.wnd = static_cast<uint16_t>(in.take(2));
        s.data.assign(in.take(2) % 3000, 'p');
        flow.send(s);
        break;
    }
    case 1: // the peer acknowledges what it has, with a window
        flow.setWindow(static_cast<uint16_t>(in.take(2)));
        flow.sendAck();
        break;
    case 2: { // the peer opens (or reopens) its connection: ISN, window, MSS (its top bit also
              // offers window scaling, with bits 8-11 as the shift)
        const uint32_t isn = in.take(4);
        const auto wnd = static_cast<uint16_t>(in.take(2));
        const auto mss = static_cast<uint16_t>(in.take(2));
        std::optional<uint8_t> wscale;
        if (mss & 0x8000) {
            wscale = static_cast<uint8_t>((mss >> 8) & 15);
        }
        flow.open(isn, wnd, mss, wscale);
        break;
    }
    case 3: { // the application writes
        const uint16_t len = static_cast<uint16_t>(in.take(2) % 20000);
        const uint8_t flags = static_cast<uint8_t>(TCP_WRITE_FLAG_COPY | (in.take(1) & TCP_WRITE_FLAG_MORE));
        if (pcb != nullptr) {
            static const Bytes payload(20000, 'w');
            if (tcp_write(pcb, payload.data(), len, flags) == ERR_OK) {
                tcp_output(pcb);
            }
        }
        break;
    }
    case 4: // the application reads what it was given
        if (pcb != nullptr && g_app->unread[slot] > 0) {
            const uint32_t n = std::min<uint32_t>(g_app->unread[slot], in.take(2) + 1);
            g_app->unread[slot] -= n;
            tcp_recved(pcb, static_cast<uint16_t>(n));
        }
        break;
    case 5: { // the application ends the connection one way or another
        const uint8_t how = static_cast<uint8_t>(in.take(1) % 4);
        if (pcb != nullptr) {
            struct tcp_pcb* victim = pcb;
            if (how == 0) {
                tcp_abort(victim); // the error callback forgets it
            } else if (how == 3) {
                tcp_shutdown(victim, 0, 1);
            } else {
                tcp_arg(victim, nullptr);
                tcp_err(victim, nullptr);
                tcp_recv(victim, nullptr);
                pcb = nullptr;
                if (tcp_close(victim) != ERR_OK) {
                    tcp_abort(victim);
                }
            }
        }
        break;
    }
    case 6: // time passes
        peer.advance(in.take(1) * TcpTestPeer::kTimerMs);
        break;
    default:
        g_app->refuse = !g_app->refuse;
        break;
    }
    for (int i = 0; i < kFlows; ++i) {
        flows[i]->take();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    App app;
    g_app = &app;
    {
        TcpTestPeer peer;
        if (!peer.ok()) {
            return 0;
        }
        struct tcp_pcb* listener = tcp_new_ip_type(IPADDR_TYPE_V4);
        if (listener == nullptr || tcp_bind_to_netif(listener, "ho0") != ERR_OK) {
            std::abort();
        }
        listener = tcp_listen(listener);
        tcp_accept(listener, onAccept);
        std::unique_ptr<TcpPeerFlow> owned[kFlows];
        TcpPeerFlow* flows[kFlows];
        for (int i = 0; i < kFlows; ++i) {
            owned[i] = std::make_unique<TcpPeerFlow>(peer, static_cast<uint16_t>(50000 + i));
            flows[i] = owned[i].get();
        }
        Reader in{data, size};
        while (in.more()) {
            runStep(in, peer, flows);
            check("a step");
        }
        // Every input starts from the same state.
        while (tcp_active_pcbs != nullptr) {
            tcp_abort(tcp_active_pcbs);
        }
        while (tcp_tw_pcbs != nullptr) {
            tcp_abort(tcp_tw_pcbs);
        }
        tcp_close(listener);
        check("the clean-up");
    }
    g_app = nullptr;
    return 0;
}
