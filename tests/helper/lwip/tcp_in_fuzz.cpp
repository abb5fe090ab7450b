// Fuzz target: TCP segments for a set of live connections. Each input first opens four
// connections to the name-bound listener, then feeds records of fuzzed TCP headers and payloads
// to them (sequence and acknowledgement numbers optionally relative to the connection's own, so
// segments reach the in-window paths), interleaved with timer ticks. The application side
// consumes, refuses, writes, closes or aborts as the input says. The stack's TCP books are checked
// after every segment. Connections 1 and 3 offer window scaling with the shift the first input byte
// chooses (above 14 included), so both the scaled and the unscaled arithmetic are reached.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "lwip/inet_chksum.h"
#include "lwip/init.h"
#include "lwip/ip.h"
#include "lwip/netif.h"
#include "lwip/tcp.h"
#include "lwip/tcp_priv.h"
#include "support/TcpInvariants.h"

namespace {

constexpr int kConns = 4;
constexpr uint16_t kClientPortBase = 50000;
constexpr uint16_t kServerPort = 443;

struct netif g_netif;
struct tcp_pcb* g_listener;
uint8_t g_appMode;
uint32_t g_synAckIsn[kConns];

err_t output(struct netif*, struct pbuf* p, const ip4_addr_t*)
{
    // Remember the ISN of each SYN-ACK so the handshake can be completed.
    uint8_t hdr[40];
    if (pbuf_copy_partial(p, hdr, sizeof(hdr), 0) == sizeof(hdr) && hdr[9] == IP_PROTO_TCP &&
        (hdr[33] & 0x12) == 0x12) {
        const uint16_t dport = static_cast<uint16_t>((hdr[22] << 8) | hdr[23]);
        if (dport >= kClientPortBase && dport < kClientPortBase + kConns) {
            g_synAckIsn[dport - kClientPortBase] =
                (uint32_t(hdr[24]) << 24) | (uint32_t(hdr[25]) << 16) | (uint32_t(hdr[26]) << 8) | hdr[27];
        }
    }
    return ERR_OK;
}

err_t netifInit(struct netif* nif)
{
    nif->name[0] = 'h';
    nif->name[1] = 'o';
    nif->output = output;
    return ERR_OK;
}

err_t onRecv(void*, struct tcp_pcb* pcb, struct pbuf* p, err_t)
{
    if (p == nullptr) {
        tcp_close(pcb);
        return ERR_OK;
    }
    switch (g_appMode & 3) {
    case 0: {
        tcp_recved(pcb, p->tot_len);
        uint8_t echo[64];
        const u16_t n = pbuf_copy_partial(p, echo, sizeof(echo), 0);
        pbuf_free(p);
        if (n <= tcp_sndbuf(pcb)) {
            tcp_write(pcb, echo, n, TCP_WRITE_FLAG_COPY);
        }
        return ERR_OK;
    }
    case 1:
        return ERR_MEM; // refused: redelivered later
    case 2:
        pbuf_free(p);
        tcp_close(pcb);
        return ERR_OK;
    default:
        pbuf_free(p);
        tcp_abort(pcb);
        return ERR_ABRT;
    }
}

err_t onAccept(void*, struct tcp_pcb* pcb, err_t err)
{
    if (pcb == nullptr || err != ERR_OK) {
        return ERR_VAL;
    }
    tcp_recv(pcb, onRecv);
    pcb->so_options |= SOF_KEEPALIVE;
    pcb->keep_idle = 1000;
    pcb->keep_intvl = 500;
    return ERR_OK;
}

void setUpOnce()
{
    lwip_init();
    ip4_addr_t addr, mask;
    ip4addr_aton("10.10.10.2", &addr);
    ip4addr_aton("255.255.255.0", &mask);
    g_netif.mtu = 1500;
    netif_add(&g_netif, &addr, &mask, nullptr, nullptr, netifInit, ip_input);
    netif_set_up(&g_netif);
    netif_set_link_up(&g_netif);
    netif_set_accept_any_tcp(&g_netif, 1);
    netif_set_default(&g_netif);
    struct tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_V4);
    if (pcb != nullptr && tcp_bind_to_netif(pcb, "ho0") == ERR_OK) {
        g_listener = tcp_listen(pcb);
    }
}

void inject(uint16_t sport, const uint8_t* tcp, size_t len)
{
    std::vector<uint8_t> pk(20 + len);
    pk[0] = 0x45;
    pk[2] = static_cast<uint8_t>(pk.size() >> 8);
    pk[3] = static_cast<uint8_t>(pk.size());
    pk[8] = 64;
    pk[9] = IP_PROTO_TCP;
    const uint8_t src[4] = {10, 10, 10, 1};
    const uint8_t dst[4] = {198, 51, 100, 7};
    std::memcpy(&pk[12], src, 4);
    std::memcpy(&pk[16], dst, 4);
    if (len > 0) {
        std::memcpy(&pk[20], tcp, len);
    }
    if (len >= 4) {
        pk[20] = static_cast<uint8_t>(sport >> 8);
        pk[21] = static_cast<uint8_t>(sport);
        pk[22] = kServerPort >> 8;
        pk[23] = kServerPort & 0xff;
    }
    struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(pk.size()), PBUF_POOL);
    if (p == nullptr) {
        return;
    }
    pbuf_take(p, pk.data(), static_cast<u16_t>(pk.size()));
    if (g_netif.input(p, &g_netif) != ERR_OK) {
        pbuf_free(p);
    }
}

void put32(uint8_t* at, uint32_t v)
{
    at[0] = static_cast<uint8_t>(v >> 24);
    at[1] = static_cast<uint8_t>(v >> 16);
    at[2] = static_cast<uint8_t>(v >> 8);
    at[3] = static_cast<uint8_t>(v);
}

void handshake(int i, uint8_t wscale)
{
    const bool scaled = (i & 1) != 0;
    uint8_t seg[28] = {};
    seg[12] = static_cast<uint8_t>((scaled ? 7 : 6) << 4);
    seg[13] = TCP_SYN;
    seg[14] = 0xff;
    seg[15] = 0xff;
    put32(seg + 4, 1000);
    seg[20] = 2;
    seg[21] = 4;
    seg[22] = 0x05;
    seg[23] = 0xb4;
    seg[24] = 1;
    seg[25] = 3;
    seg[26] = 3;
    seg[27] = wscale;
    inject(static_cast<uint16_t>(kClientPortBase + i), seg, scaled ? 28 : 24);
    uint8_t ack[20] = {};
    ack[12] = 5 << 4;
    ack[13] = TCP_ACK;
    ack[14] = 0xff;
    ack[15] = 0xff;
    put32(ack + 4, 1001);
    put32(ack + 8, g_synAckIsn[i] + 1);
    inject(static_cast<uint16_t>(kClientPortBase + i), ack, sizeof(ack));
}

struct tcp_pcb* findConn(uint16_t sport)
{
    for (struct tcp_pcb* p = tcp_active_pcbs; p != nullptr; p = p->next) {
        if (p->remote_port == sport) {
            return p;
        }
    }
    return nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::once_flag once;
    std::call_once(once, setUpOnce);
    if (g_listener == nullptr) {
        return 0;
    }
    if (tcp_listen_pcbs == nullptr) {
        return 0;
    }
    tcp_accept(g_listener, onAccept);
    if (size < 1) {
        return 0;
    }
    g_appMode = data[0];
    for (int i = 0; i < kConns; ++i) {
        handshake(i, static_cast<uint8_t>((data[0] >> 2) & 15));
    }
    size_t off = 1;
    // Records: selector (bits 0-1 connection, bit 2 relative numbers, bit 3 timer tick first),
    // length, then that many TCP bytes (header and payload).
    while (off + 2 <= size) {
        const uint8_t sel = data[off];
        const size_t len = data[off + 1];
        off += 2;
        if (len > size - off) {
            break;
        }
        if (sel & 8) {
            tcp_tmr();
        }
        std::vector<uint8_t> seg(data + off, data + off + len);
        off += len;
        const uint16_t sport = static_cast<uint16_t>(kClientPortBase + (sel & 3));
        if ((sel & 4) && seg.size() >= 12) {
            if (struct tcp_pcb* pcb = findConn(sport)) {
                const uint32_t seq = (uint32_t(seg[4]) << 24 | uint32_t(seg[5]) << 16 | uint32_t(seg[6]) << 8 | seg[7]);
                const uint32_t ack =
                    (uint32_t(seg[8]) << 24 | uint32_t(seg[9]) << 16 | uint32_t(seg[10]) << 8 | seg[11]);
                put32(&seg[4], pcb->rcv_nxt + (seq & 0xffff));
                put32(&seg[8], pcb->lastack + (ack & 0xffff));
            }
        }
        inject(sport, seg.data(), seg.size());
        const std::string violation = kvtest::tcpInvariantViolation();
        if (!violation.empty()) {
            std::fprintf(stderr, "TCP invariant broken: %s\n", violation.c_str());
            std::abort();
        }
    }
    // Every input starts from the same state.
    while (tcp_active_pcbs != nullptr) {
        tcp_abort(tcp_active_pcbs);
    }
    while (tcp_tw_pcbs != nullptr) {
        tcp_abort(tcp_tw_pcbs);
    }
    return 0;
}
