// Small applications on the stack's side of a test connection: echo, discard and source, written
// against the raw TCP API. Everything here runs on the stack thread of TunStackHarness.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lwip/ip_addr.h"
#include "lwip/tcp.h"

namespace kvtest {

// A reproducible byte stream for bulk transfers.
class PatternStream {
public:
    // The xorshift steps below never leave a state of zero, so the lowest bit is forced on. Seeds
    // 2 and 3 therefore give the same stream.
    explicit PatternStream(uint64_t seed) : m_state(seed | 1) {}
    // Hands out each 64-bit word lowest byte first and keeps the unused rest for the next call.
    // The stream does not depend on how it is cut: filling 3 bytes and then 5 gives the same as
    // filling 8 at once.
    void fill(uint8_t* out, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            if (m_left == 0) {
                m_state ^= m_state << 13;
                m_state ^= m_state >> 7;
                m_state ^= m_state << 17;
                m_word = m_state;
                m_left = 8;
            }
            out[i] = static_cast<uint8_t>(m_word);
            m_word >>= 8;
            --m_left;
        }
    }

private:
    uint64_t m_state;
    uint64_t m_word = 0;
    int m_left = 0;
};

// Listens on the stack and runs one small application per accepted connection, driven by the
// stack's callbacks. The stack holds raw pointers to the Listener and Conn objects, so these live
// on the heap and keep their address when the vectors grow. The destructor closes listeners only:
// call closeAll first if connections are still live.
class StackServer {
public:
    // Echo writes back what it receives, Discard only counts it, and Source sends a set number of
    // pattern bytes and then closes.
    enum class Mode { Echo, Discard, Source };

    // Copied from the PCB at accept time, so a test can still read it after the connection is
    // gone.
    struct Accepted {
        std::string localIp;
        uint16_t localPort = 0;
        int listenerTag = 0;
        // Window scaling as the handshake settled it, and the kernel's shift.
        bool windowScaling = false;
        uint8_t peerShift = 0;
    };

    // State of one connection, kept in the list after the connection ends so that its counters can
    // be read. `pcb` is null from then on. `closed` marks an end by closeConn, `gotError` one
    // reported by the stack.
    struct Conn {
        StackServer* server = nullptr;
        struct tcp_pcb* pcb = nullptr;
        std::string pending; // echo: received, not yet written back
        // Bytes before this offset are already handed to tcp_write; moving the offset avoids
        // shifting the string on each write.
        size_t pendingOff = 0;
        uint64_t sourceLeft = 0;
        PatternStream pattern{1};
        uint64_t received = 0;
        bool finSeen = false;
        bool closed = false;
        err_t error = ERR_OK;
        bool gotError = false;
    };

    explicit StackServer(Mode mode) : m_mode(mode) {}
    ~StackServer() { closeListeners(); }

    Mode mode() const { return m_mode; }
    // Read when a connection is accepted, so it must be set before the peer connects.
    void setSourceBytes(uint64_t n, uint64_t seed)
    {
        m_sourceBytes = n;
        m_seed = seed;
    }
    // Applied to every accepted PCB.
    void setKeepalive(uint32_t idleMs, uint32_t intvlMs, uint32_t cnt)
    {
        m_keepalive = true;
        m_keepIdle = idleMs;
        m_keepIntvl = intvlMs;
        m_keepCnt = cnt;
    }
    // Accepted connections get no application state at all (the stack's defaults), so only the
    // stack's own memory is in play.
    void setBare(bool on) { m_bare = on; }
    // The application reads nothing: received data stays unconsumed.
    void setNoRead(bool on) { m_noRead = on; }

    bool listenByName(const char* name, int tag)
    {
        return listen(tag, [&](struct tcp_pcb* p) { return tcp_bind_to_netif(p, name); });
    }
    bool listenPort(uint16_t port, int tag)
    {
        return listen(tag, [&](struct tcp_pcb* p) { return tcp_bind(p, IP4_ADDR_ANY, port); });
    }

    void closeListeners()
    {
        // Listeners stay in the list with a null PCB, so a second call, such as the destructor's,
        // finds nothing to close.
        for (auto& l : m_listeners) {
            if (l->pcb != nullptr) {
                tcp_close(l->pcb);
                l->pcb = nullptr;
            }
        }
    }

    const std::vector<Accepted>& accepted() const { return m_accepted; }
    std::vector<std::unique_ptr<Conn>>& conns() { return m_conns; }

    // Closes every live connection (with tcp_close).
    void closeAll()
    {
        // closeConn leaves the entries in the list, so the loop stays valid.
        for (auto& c : m_conns) {
            closeConn(c.get());
        }
    }

private:
    struct Listener {
        StackServer* server;
        int tag;
        struct tcp_pcb* pcb;
    };

    template <typename BindFn> bool listen(int tag, BindFn bind)
    {
        struct tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_V4);
        if (pcb == nullptr || bind(pcb) != ERR_OK) {
            if (pcb != nullptr) {
                tcp_close(pcb);
            }
            return false;
        }
        // On success tcp_listen frees the PCB it was given and returns a smaller one; from here on
        // only `lpcb` may be used.
        struct tcp_pcb* lpcb = tcp_listen(pcb);
        if (lpcb == nullptr) {
            return false;
        }
        auto l = std::make_unique<Listener>(Listener{this, tag, lpcb});
        tcp_arg(lpcb, l.get());
        tcp_accept(lpcb, onAccept);
        m_listeners.push_back(std::move(l));
        return true;
    }

    static err_t onAccept(void* arg, struct tcp_pcb* pcb, err_t err)
    {
        auto* l = static_cast<Listener*>(arg);
        if (err != ERR_OK || pcb == nullptr) {
            return ERR_VAL;
        }
        StackServer* self = l->server;
        // Returns before anything is recorded: a bare connection appears in neither accepted() nor
        // conns(), and closeAll does not reach it.
        if (self->m_bare) {
            return ERR_OK;
        }
        char ip[48];
        ipaddr_ntoa_r(&pcb->local_ip, ip, sizeof(ip));
        self->m_accepted.push_back({ip, pcb->local_port, l->tag, (pcb->flags & TF_WND_SCALE) != 0, pcb->snd_scale});
        auto conn = std::make_unique<Conn>();
        conn->server = self;
        conn->pcb = pcb;
        conn->sourceLeft = self->m_mode == Mode::Source ? self->m_sourceBytes : 0;
        // Each connection starts the stream anew from the same seed, so a test can check any of
        // them against its own PatternStream.
        conn->pattern = PatternStream(self->m_seed);
        tcp_arg(pcb, conn.get());
        tcp_recv(pcb, onRecv);
        tcp_sent(pcb, onSent);
        tcp_err(pcb, onErr);
        if (self->m_keepalive) {
            pcb->so_options |= SOF_KEEPALIVE;
            pcb->keep_idle = self->m_keepIdle;
            pcb->keep_intvl = self->m_keepIntvl;
            pcb->keep_cnt = self->m_keepCnt;
        }
        // Taken before the move empties `conn`; the object itself stays where it is.
        Conn* c = conn.get();
        self->m_conns.push_back(std::move(conn));
        // No callback has a reason to run yet, so the first bytes are pushed here. Later rounds
        // come from onSent.
        if (self->m_mode == Mode::Source) {
            pumpSource(c);
        }
        return ERR_OK;
    }

    static void closeConn(Conn* c)
    {
        if (c->pcb != nullptr && !c->closed) {
            c->closed = true;
            struct tcp_pcb* pcb = c->pcb;
            // The PCB can outlive tcp_close while the FIN exchange finishes. Detaching the
            // callbacks first keeps the stack from calling back into this Conn.
            tcp_arg(pcb, nullptr);
            tcp_recv(pcb, nullptr);
            tcp_sent(pcb, nullptr);
            tcp_err(pcb, nullptr);
            c->pcb = nullptr;
            if (tcp_close(pcb) != ERR_OK) {
                tcp_abort(pcb);
            }
        }
    }

    // Writes as much of the backlog as the stack takes. It runs after new data arrives and again
    // when sent data is acknowledged, which is when send buffer space comes back.
    static void pumpEcho(Conn* c)
    {
        while (c->pcb != nullptr && c->pendingOff < c->pending.size()) {
            size_t n = c->pending.size() - c->pendingOff;
            n = std::min<size_t>(n, tcp_sndbuf(c->pcb));
            // tcp_write and tcp_recved get a 16-bit length here, while the send buffer may be
            // larger; the loop sends the rest in further rounds.
            n = std::min<size_t>(n, 0xffff);
            if (n == 0 || tcp_write(c->pcb, c->pending.data() + c->pendingOff, static_cast<uint16_t>(n),
                                    TCP_WRITE_FLAG_COPY) != ERR_OK) {
                break;
            }
            c->pendingOff += n;
            // The window reopens only for what has been written back: end-to-end flow control.
            tcp_recved(c->pcb, static_cast<uint16_t>(n));
        }
        if (c->pendingOff == c->pending.size()) {
            c->pending.clear();
            c->pendingOff = 0;
        } else if (c->pendingOff > (1u << 20)) {
            c->pending.erase(0, c->pendingOff);
            c->pendingOff = 0;
        }
        if (c->pcb != nullptr) {
            tcp_output(c->pcb);
            // After the peer's FIN the connection closes only once the whole backlog is written,
            // so the tail of the echo is not lost.
            if (c->finSeen && c->pending.empty()) {
                closeConn(c);
            }
        }
    }

    // Sends in chunks of up to 8192 bytes until the send buffer is full or nothing is left. With
    // enough room, 20000 bytes go out as 8192, 8192 and 3616.
    static void pumpSource(Conn* c)
    {
        uint8_t chunk[8192];
        while (c->pcb != nullptr && c->sourceLeft > 0) {
            size_t n = std::min<uint64_t>(c->sourceLeft, sizeof(chunk));
            n = std::min<size_t>(n, tcp_sndbuf(c->pcb));
            if (n == 0) {
                break;
            }
            // Filling the chunk advances the stream. If tcp_write refuses it, the saved state is
            // put back so the next round produces the same bytes; otherwise the peer would see a
            // gap in the pattern.
            PatternStream saved = c->pattern;
            c->pattern.fill(chunk, n);
            if (tcp_write(c->pcb, chunk, static_cast<uint16_t>(n), TCP_WRITE_FLAG_COPY) != ERR_OK) {
                c->pattern = saved;
                break;
            }
            c->sourceLeft -= n;
        }
        if (c->pcb != nullptr) {
            tcp_output(c->pcb);
            if (c->sourceLeft == 0) {
                closeConn(c);
            }
        }
    }

    static err_t onRecv(void* arg, struct tcp_pcb* pcb, struct pbuf* p, err_t err)
    {
        auto* c = static_cast<Conn*>(arg);
        // Returning ERR_OK takes over the pbuf, so it has to be freed even with no connection
        // state.
        if (c == nullptr) {
            if (p != nullptr) {
                pbuf_free(p);
            }
            return ERR_OK;
        }
        // A null pbuf is the peer's FIN. Echo with a backlog and Source with bytes left stay open
        // for now; pumpEcho or pumpSource closes them when done.
        if (p == nullptr) {
            c->finSeen = true;
            if (c->server->m_mode != Mode::Echo || c->pending.empty()) {
                if (c->server->m_mode != Mode::Source || c->sourceLeft == 0) {
                    closeConn(c);
                }
            }
            return ERR_OK;
        }
        if (c->server->m_noRead) {
            // Keep the data unconsumed: the window stays closed by its size.
            c->received += p->tot_len;
            pbuf_free(p);
            return ERR_OK;
        }
        c->received += p->tot_len;
        if (c->server->m_mode == Mode::Echo) {
            // Appends behind any bytes still waiting, so the echo keeps its order. The window is
            // not reopened here but in pumpEcho.
            const size_t old = c->pending.size();
            c->pending.resize(old + p->tot_len);
            pbuf_copy_partial(p, c->pending.data() + old, p->tot_len, 0);
            pbuf_free(p);
            pumpEcho(c);
        } else {
            // Read before the free, as `p` may be gone afterwards.
            const uint16_t len = p->tot_len;
            pbuf_free(p);
            tcp_recved(pcb, len);
        }
        return ERR_OK;
    }

    static err_t onSent(void* arg, struct tcp_pcb*, uint16_t)
    {
        auto* c = static_cast<Conn*>(arg);
        if (c == nullptr) {
            return ERR_OK;
        }
        if (c->server->m_mode == Mode::Echo) {
            pumpEcho(c);
        } else if (c->server->m_mode == Mode::Source) {
            pumpSource(c);
        }
        return ERR_OK;
    }

    static void onErr(void* arg, err_t err)
    {
        auto* c = static_cast<Conn*>(arg);
        // The stack has already freed the PCB when it reports an error, so the pointer is only
        // dropped; closing it here would touch freed memory.
        if (c != nullptr) {
            c->pcb = nullptr;
            c->gotError = true;
            c->error = err;
        }
    }

    Mode m_mode;
    uint64_t m_sourceBytes = 0;
    uint64_t m_seed = 1;
    bool m_keepalive = false;
    uint32_t m_keepIdle = 0, m_keepIntvl = 0, m_keepCnt = 0;
    bool m_noRead = false;
    bool m_bare = false;
    std::vector<std::unique_ptr<Listener>> m_listeners;
    std::vector<Accepted> m_accepted;
    std::vector<std::unique_ptr<Conn>> m_conns;
};

} // namespace kvtest
