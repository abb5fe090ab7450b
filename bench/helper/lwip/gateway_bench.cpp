// The gateway's intake on one engine thread, without a tun device: packets go in through
// LwipManager::recvFromTun and the stack's packets come out through a stand-in hub whose outputs
// take everything (SinkOutput). Measured:
// - new TCP flows per second through the whole intake (SYN, SYN-ACK, ACK, accept, divert policy,
//   session made); bound: 20,000 flows/s;
// - heap bytes per live idle TCP flow (glibc mallinfo2 in use before and after 5,000 flows: PCB,
//   transport, session, endpoints, output); bound: 20 KiB;
// - UDP datagrams per second, each the first of a new flow, and each on a flow that exists;
// - bulk TCP: 1460-byte segments into one connection whose output takes everything, per segment,
//   beside the same segments into the bare stack with an application that only frees and
//   acknowledges them; bound: the gateway costs at most 25% more per segment.
// Each figure with --benchmark_repetitions gives mean, median and stddev.
#include <malloc.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "helper/lwip/GatewayPackets.h"
#include "helper/lwip/GatewayStandIns.h"
#include "lwip/LwipManager.h"
#include "lwip/StackPort.h"
#include "lwip/init.h"
#include "lwip/ip.h"
#include "lwip/tcp_priv.h"
#include "lwip/udp.h"

namespace {

using kvtest::ipv4;

const uint32_t kClient = ipv4("10.10.10.2");
const uint32_t kServer = ipv4("198.51.100.10");

class GatewayUnderTest {
public:
    GatewayUnderTest()
    {
        kvproxy::wireStackPort();
        m_hub = std::make_shared<kvtest::StandInHub>(*m_io);
        m_hub->policy = kvtest::StandInHub::Policy::kSink;
        m_hub->record = false;
        m_hub->writePacket = [this](const uint8_t* data, size_t size) { m_last.assign(data, data + size); };
        m_manager = std::make_shared<kvproxy::LwipManager>(m_io, 0);
        m_manager->setIntermediary(m_hub);
        m_manager->initial();
    }
    ~GatewayUnderTest() { m_manager->deinitial(); }

    void feed(const std::vector<uint8_t>& packet)
    {
        kvproxy::BufferPtr buffer = kvtest::copyToBuffer(packet.data(), packet.size());
        m_manager->recvFromTun(buffer);
    }
    // A packet the tun input already read into an engine buffer.
    void feed(kvproxy::BufferPtr& buffer) { m_manager->recvFromTun(buffer); }

    // The three-way handshake from the client's port; the server's next sequence number.
    bool connect(uint16_t port, uint32_t& serverNext)
    {
        feed(kvtest::tcpSegment(kClient, port, kServer, 80, 1000, 0, kvtest::kSyn));
        uint32_t seq = 0;
        uint8_t flags = 0;
        uint16_t to = 0;
        if (!kvtest::readTcp(m_last, seq, flags, to) || flags != (kvtest::kSyn | kvtest::kAck) || to != port) {
            return false;
        }
        serverNext = seq + 1;
        feed(kvtest::tcpSegment(kClient, port, kServer, 80, 1001, serverNext, kvtest::kAck));
        return true;
    }

    kvproxy::LwipManager& manager() { return *m_manager; }

private:
    std::shared_ptr<boost::asio::io_context> m_io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<kvtest::StandInHub> m_hub;
    std::shared_ptr<kvproxy::LwipManager> m_manager;
    std::vector<uint8_t> m_last;
};

void BM_GatewayNewTcpFlows(benchmark::State& state)
{
    GatewayUnderTest gateway;
    uint16_t port = 1024;
    uint32_t next = 0;
    size_t flows = 0;
    for (auto _ : state) {
        if (!gateway.connect(port, next)) {
            state.SkipWithError("handshake failed");
            break;
        }
        ++flows;
        if (++port == 0) {
            state.PauseTiming();
            gateway.manager().deinitial(); // ports wrapped: start from an empty stack
            gateway.manager().initial();
            port = 1024;
            state.ResumeTiming();
        }
    }
    state.counters["flows/s"] = benchmark::Counter(static_cast<double>(flows), benchmark::Counter::kIsRate);
    state.counters["bound_flows/s"] = 20000;
}
BENCHMARK(BM_GatewayNewTcpFlows)->Iterations(20000)->Repetitions(5)->Unit(benchmark::kMicrosecond);

void BM_GatewayMemoryPerIdleTcpFlow(benchmark::State& state)
{
    constexpr int kFlows = 5000;
    double perFlow = 0;
    for (auto _ : state) {
        GatewayUnderTest gateway;
        const size_t before = mallinfo2().uordblks;
        uint32_t next = 0;
        for (int i = 0; i < kFlows; ++i) {
            if (!gateway.connect(static_cast<uint16_t>(2000 + i), next)) {
                state.SkipWithError("handshake failed");
                return;
            }
        }
        if (gateway.manager().sessionCount() != static_cast<size_t>(kFlows)) {
            state.SkipWithError("not every flow got a session");
            return;
        }
        perFlow = static_cast<double>(mallinfo2().uordblks - before) / kFlows;
    }
    state.counters["bytes/flow"] = perFlow;
    state.counters["bound_bytes/flow"] = 20 * 1024;
}
BENCHMARK(BM_GatewayMemoryPerIdleTcpFlow)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

// Once UDP_MAX_PCBS (8,192) flows are live, further new flows are refused at the PCB bound: the
// counters say how many PCBs were live before and after, so that a figure is read as intake or
// refusal.
void BM_GatewayUdpNewFlowDatagrams(benchmark::State& state)
{
    GatewayUnderTest gateway;
    const double pcbsBefore = udp_pcb_count();
    uint16_t port = 1024;
    size_t datagrams = 0;
    for (auto _ : state) {
        gateway.feed(kvtest::udpPacket(kClient, port, kServer, 9000, "datagram of a new flow"));
        ++datagrams;
        if (++port == 0) {
            state.PauseTiming();
            gateway.manager().deinitial();
            gateway.manager().initial();
            port = 1024;
            state.ResumeTiming();
        }
    }
    state.counters["datagrams/s"] = benchmark::Counter(static_cast<double>(datagrams), benchmark::Counter::kIsRate);
    state.counters["udp_pcbs_before"] = pcbsBefore;
    state.counters["udp_pcbs_after"] = udp_pcb_count();
}
BENCHMARK(BM_GatewayUdpNewFlowDatagrams)->Iterations(20000)->Repetitions(5)->Unit(benchmark::kMicrosecond);
// Below the bound: every datagram makes a flow, up to 8,000 live ones.
BENCHMARK(BM_GatewayUdpNewFlowDatagrams)->Iterations(8000)->Repetitions(5)->Unit(benchmark::kMicrosecond);

void BM_GatewayUdpFlowDatagrams(benchmark::State& state)
{
    GatewayUnderTest gateway;
    const std::vector<uint8_t> packet = kvtest::udpPacket(kClient, 5000, kServer, 9000, std::string(512, 'u'));
    gateway.feed(packet); // the flow
    size_t datagrams = 0;
    for (auto _ : state) {
        gateway.feed(packet);
        ++datagrams;
    }
    state.counters["datagrams/s"] = benchmark::Counter(static_cast<double>(datagrams), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GatewayUdpFlowDatagrams)->Repetitions(5);

// Bulk: segments in order into one connection, the client acknowledging nothing (the stack's
// own ACKs go out and are dropped). A ring of segments is built once; each batch moves their
// sequence numbers on and mends the TCP checksum incrementally (RFC 1624), so the setup costs
// next to nothing beside the measured input. `Bare` runs the same into the stack alone.
class SegmentRing {
public:
    static constexpr size_t kSegments = 1024;
    static constexpr uint32_t kPayload = 1460;

    SegmentRing(uint16_t port, uint32_t serverNext)
    {
        std::vector<uint8_t> payload(kPayload, 'b');
        for (size_t i = 0; i < kSegments; ++i) {
            const std::vector<uint8_t> segment =
                kvtest::tcpSegment(kClient, port, kServer, 80, 1001 + static_cast<uint32_t>(i) * kPayload, serverNext,
                                   kvtest::kAck, payload.data(), payload.size());
            m_segments.push_back(kvtest::copyToBuffer(segment.data(), segment.size()));
        }
    }
    // As the tun input read them: engine buffers.
    std::vector<kvproxy::BufferPtr>& segments() { return m_segments; }
    // Every segment moves on by the ring's length of the stream.
    void advance()
    {
        for (auto& segment : m_segments) {
            uint8_t* tcp = segment->data() + 20;
            const uint32_t oldSeq = static_cast<uint32_t>(tcp[4] << 24 | tcp[5] << 16 | tcp[6] << 8 | tcp[7]);
            const uint32_t newSeq = oldSeq + static_cast<uint32_t>(kSegments) * kPayload;
            uint32_t sum = static_cast<uint16_t>(~(tcp[16] << 8 | tcp[17]));
            sum += static_cast<uint16_t>(~(oldSeq >> 16)) + static_cast<uint16_t>(~(oldSeq & 0xFFFF));
            sum += (newSeq >> 16) + (newSeq & 0xFFFF);
            while (sum >> 16) {
                sum = (sum & 0xFFFF) + (sum >> 16);
            }
            const uint16_t check = static_cast<uint16_t>(~sum);
            tcp[4] = static_cast<uint8_t>(newSeq >> 24);
            tcp[5] = static_cast<uint8_t>(newSeq >> 16);
            tcp[6] = static_cast<uint8_t>(newSeq >> 8);
            tcp[7] = static_cast<uint8_t>(newSeq);
            tcp[16] = static_cast<uint8_t>(check >> 8);
            tcp[17] = static_cast<uint8_t>(check);
        }
    }

private:
    std::vector<kvproxy::BufferPtr> m_segments;
};

template <typename Target> void runBulk(benchmark::State& state, Target& target)
{
    uint32_t next = 0;
    if (!target.connect(3000, next)) {
        state.SkipWithError("handshake failed");
        return;
    }
    SegmentRing ring(3000, next);
    size_t bytes = 0;
    while (state.KeepRunningBatch(SegmentRing::kSegments)) {
        for (auto& segment : ring.segments()) {
            target.feed(segment);
        }
        bytes += SegmentRing::kSegments * SegmentRing::kPayload;
        ring.advance();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_GatewayBulkTcpSegment(benchmark::State& state)
{
    GatewayUnderTest gateway;
    runBulk(state, gateway);
}
BENCHMARK(BM_GatewayBulkTcpSegment)->Repetitions(5);

// The bare stack with an application that frees each segment and opens the window at once.
struct BareStack {
    BareStack()
    {
        kvproxy::wireStackPort();
        lwip_init();
        ip4_addr_t address;
        ip4_addr_t mask;
        ip4addr_aton("10.10.10.1", &address);
        ip4addr_aton("255.255.255.0", &mask);
        netif_add(&netif, &address, &mask, nullptr, this, init, ip_input);
        netif_set_up(&netif);
        netif_set_link_up(&netif);
        netif_set_accept_any_tcp(&netif, 1);
        netif_set_default(&netif);
        struct tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_V4);
        tcp_bind_to_netif(pcb, "ho0");
        tcp_bind_netif(pcb, &netif);
        listener = tcp_listen(pcb);
        tcp_accept(listener, [](void*, struct tcp_pcb* accepted, err_t) -> err_t {
            tcp_recv(accepted, [](void*, struct tcp_pcb* connection, struct pbuf* p, err_t) -> err_t {
                if (p != nullptr) {
                    tcp_recved(connection, p->tot_len);
                    pbuf_free(p);
                }
                return ERR_OK;
            });
            return ERR_OK;
        });
    }
    ~BareStack()
    {
        while (tcp_active_pcbs != nullptr) {
            tcp_abort(tcp_active_pcbs);
        }
        tcp_close(listener);
        netif_remove(&netif);
    }
    static err_t init(struct netif* n)
    {
        n->name[0] = 'h';
        n->name[1] = 'o';
        n->output = [](struct netif* self, struct pbuf* p, const ip4_addr_t*) -> err_t {
            // The gateway copies every emitted packet out: so does the baseline.
            auto* bare = static_cast<BareStack*>(self->state);
            bare->last.resize(p->tot_len);
            pbuf_copy_partial(p, bare->last.data(), p->tot_len, 0);
            return ERR_OK;
        };
        return ERR_OK;
    }
    void feed(const uint8_t* data, size_t size)
    {
        struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(size), PBUF_POOL);
        pbuf_take(p, data, static_cast<u16_t>(size));
        if (netif.input(p, &netif) != ERR_OK) {
            pbuf_free(p);
        }
    }
    void feed(const std::vector<uint8_t>& packet) { feed(packet.data(), packet.size()); }
    void feed(kvproxy::BufferPtr& buffer) { feed(buffer->data(), buffer->size()); }
    bool connect(uint16_t port, uint32_t& serverNext)
    {
        feed(kvtest::tcpSegment(kClient, port, kServer, 80, 1000, 0, kvtest::kSyn));
        uint32_t seq = 0;
        uint8_t flags = 0;
        uint16_t to = 0;
        if (!kvtest::readTcp(last, seq, flags, to) || to != port) {
            return false;
        }
        serverNext = seq + 1;
        feed(kvtest::tcpSegment(kClient, port, kServer, 80, 1001, serverNext, kvtest::kAck));
        return true;
    }
    struct netif netif {};
    struct tcp_pcb* listener = nullptr;
    std::vector<uint8_t> last;
};

void BM_BareStackBulkTcpSegment(benchmark::State& state)
{
    BareStack stack;
    runBulk(state, stack);
}
BENCHMARK(BM_BareStackBulkTcpSegment)->Repetitions(5);

} // namespace
