// UDP datagrams per second from a tun device through the stack to a flow's receive callback and
// back: the kernel of a namespace sends from a socket, the stack (on this one thread) reads the
// tun, demultiplexes to the flow PCB, echoes, and the kernel receives the echo. Needs root to make
// the namespace; skips itself otherwise.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lwip/init.h"
#include "lwip/ip.h"
#include "lwip/udp.h"
#include "support/TunDevice.h"

namespace {

// Measures batched UDP echo round trips between a kernel socket and an lwIP flow joined by a tun
// device. A rig builds the namespace, interface, PCB and socket, then each timed step sends a
// batch, pumps the tun into the stack by hand and collects the echoes. The stack runs only inside
// those calls, so receive callback, echo and tun write all happen before the input call returns.
// Setup must precede the batches, and teardown follows even a failed setup.
constexpr int kBatch = 32;

class UdpEchoRig {
public:
    bool start()
    {
        if (geteuid() != 0 || access("/usr/sbin/ip", X_OK) != 0) {
            m_error = "needs root and iproute2 to create a network namespace";
            return false;
        }
        // The process id keeps concurrent runs from sharing a namespace name.
        m_ns = "kvbench" + std::to_string(getpid());
        // Opened before the switch below, because this descriptor is the thread's way back to its
        // original namespace.
        m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (std::system(("ip netns add " + m_ns + " && ip netns exec " + m_ns + " ip link set lo up").c_str()) != 0 ||
            m_home < 0 || !kvtest::enterNetNamespace(m_ns) || !m_tun.open("kvbtun0") ||
            !m_tun.configure(m_ns, "10.10.10.1/24", {"192.0.2.0/24"})) {
            m_error = "cannot set up the namespace and tun device";
            return false;
        }
        static bool initialised = false;
        // The benchmark function runs several times per process, each with a new rig, but lwIP's
        // global state is set up only once.
        if (!initialised) {
            lwip_init();
            initialised = true;
        }
        ip4_addr_t addr{ipaddr_addr("10.10.10.2")};
        ip4_addr_t mask{ipaddr_addr("255.255.255.0")};
        m_netif = {};
        m_netif.mtu = 1500;
        // Passing this as the state lets the output callback find the rig again, and ip_input
        // makes processing synchronous on the calling thread.
        netif_add(&m_netif, &addr, &mask, nullptr, this, init, ip_input);
        netif_set_up(&m_netif);
        netif_set_link_up(&m_netif);
        netif_set_accept_any_udp(&m_netif, 1);
        netif_set_default(&m_netif);

        // The flow PCB as the gateway makes it: bound to the server, connected to the client.
        m_flow = udp_new();
        udp_bind_netif_mode(m_flow, &m_netif, 0);
        ip_set_option(m_flow, SOF_REUSEADDR);
        ip_addr_t server;
        ip_addr_t client;
        ipaddr_aton("192.0.2.53", &server);
        ipaddr_aton("10.10.10.1", &client);
        udp_bind(m_flow, &server, 7);
        udp_connect(m_flow, &client, 40000);
        udp_recv(m_flow, echo, nullptr);

        m_sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(40000);
        local.sin_addr.s_addr = inet_addr("10.10.10.1");
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(7);
        to.sin_addr.s_addr = inet_addr("192.0.2.53");
        const int big = 4 << 20;
        // A whole batch of echoes queues here before the first recv; 32 payloads of 1400 bytes are
        // 44,800 bytes before kernel overhead.
        setsockopt(m_sock, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
        if (bind(m_sock, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
            connect(m_sock, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
            m_error = "cannot bind the kernel's socket";
            return false;
        }
        return true;
    }

    // Works after a partial start, since each step checks what exists. A non-null flow also shows
    // that the interface was added. The thread goes home before the namespace is deleted.
    void stop()
    {
        if (m_flow != nullptr) {
            udp_remove(m_flow);
            m_flow = nullptr;
            netif_remove(&m_netif);
        }
        if (m_sock >= 0) {
            ::close(m_sock);
            m_sock = -1;
        }
        m_tun.close();
        if (m_home >= 0) {
            setns(m_home, CLONE_NEWNET);
            ::close(m_home);
            m_home = -1;
        }
        if (!m_ns.empty()) {
            (void)!std::system(("ip netns del " + m_ns + " >/dev/null 2>&1").c_str());
            m_ns.clear();
        }
    }

    // Sends a batch from the kernel, runs it through the stack and receives every echo.
    // Returns false when a datagram went missing.
    bool roundTrip(const std::vector<uint8_t>& payload)
    {
        for (int i = 0; i < kBatch; ++i) {
            if (send(m_sock, payload.data(), payload.size(), 0) < 0) {
                return false;
            }
        }
        for (int handled = 0; handled < kBatch;) {
            if (m_tun.readPacket(m_frame, 1000) <= 0) {
                return false;
            }
            struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(m_frame.size()), PBUF_POOL);
            pbuf_take(p, m_frame.data(), p->tot_len);
            // On ERR_OK the stack owns the pbuf; on any other result it is still ours to free.
            if (m_netif.input(p, &m_netif) != ERR_OK) {
                pbuf_free(p);
            }
            // Byte 9 of an IPv4 header is the protocol. Other traffic the kernel puts on the tun
            // is still fed in but does not count towards the batch.
            if (m_frame.size() > 9 && m_frame[9] == IP_PROTO_UDP) {
                ++handled;
            }
        }
        std::vector<uint8_t> in(2048);
        for (int i = 0; i < kBatch; ++i) {
            if (recv(m_sock, in.data(), in.size(), 0) != static_cast<ssize_t>(payload.size())) {
                return false;
            }
        }
        return true;
    }

    const std::string& error() const { return m_error; }

private:
    static void echo(void*, struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t*, u16_t)
    {
        udp_send(pcb, p);
        // udp_send leaves ownership with the caller, so the callback frees the pbuf it received.
        pbuf_free(p);
    }
    static err_t output(struct netif* nif, struct pbuf* p, const ip4_addr_t*)
    {
        auto* self = static_cast<UdpEchoRig*>(nif->state);
        // A pbuf may be a chain, while a tun write takes one whole packet, so it is flattened
        // first.
        self->m_out.resize(p->tot_len);
        pbuf_copy_partial(p, self->m_out.data(), p->tot_len, 0);
        self->m_tun.writePacket(self->m_out.data(), self->m_out.size());
        return ERR_OK;
    }
    static err_t init(struct netif* nif)
    {
        nif->name[0] = 'h';
        nif->name[1] = 'o';
        nif->output = output;
        return ERR_OK;
    }

    std::string m_ns;
    std::string m_error;
    int m_home = -1;
    int m_sock = -1;
    kvtest::TunDevice m_tun;
    struct netif m_netif {};
    struct udp_pcb* m_flow = nullptr;
    std::vector<uint8_t> m_frame;
    std::vector<uint8_t> m_out;
};

void BM_UdpEchoThroughStack(benchmark::State& state)
{
    UdpEchoRig rig;
    if (!rig.start()) {
        rig.stop();
        state.SkipWithError(rig.error().c_str());
        return;
    }
    const std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x5a);
    for (auto _ : state) {
        if (!rig.roundTrip(payload)) {
            state.SkipWithError("a datagram went missing");
            break;
        }
    }
    rig.stop();
    // Each echoed datagram counts once: at 1400 bytes an iteration adds 32 items and 44,800 bytes,
    // not double for both directions.
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * state.range(0));
}

// With 28 bytes of IPv4 and UDP headers, 1400 becomes 1428, which fits the 1500 MTU without
// fragmentation.
BENCHMARK(BM_UdpEchoThroughStack)->Arg(64)->Arg(1400)->Unit(benchmark::kMicrosecond);

} // namespace
