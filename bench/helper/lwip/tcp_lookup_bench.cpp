// Per-segment cost of finding a segment's connection among many. N connections are opened from
// the packet-level peer (no namespace needed); then pure ACKs, each for a connection drawn at
// random, go through ip_input and tcp_input, which find the PCB and send nothing back. The bound
// to compare with is the 10-connection figure: the four-tuple index should keep the cost flat as
// N grows. For reference, the walk the index replaced is timed on the same active list (the
// average walk reaches the middle of it; the stack used to do this for every segment).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lwip/tcp.h"
#include "lwip/tcp_priv.h"
#include "support/TcpTestPeer.h"

namespace {

err_t acceptAll(void*, struct tcp_pcb*, err_t err)
{
    return err;
}

// N established connections to the stack's name-bound listener, and one pure ACK for each.
class ManyConnections {
public:
    explicit ManyConnections(size_t n)
    {
        struct tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_V4);
        if (!m_peer.ok() || pcb == nullptr || tcp_bind_to_netif(pcb, "ho0") != ERR_OK) {
            return;
        }
        m_listener = tcp_listen(pcb);
        tcp_accept(m_listener, acceptAll);
        for (size_t i = 0; i < n; ++i) {
            const std::string dst = "198.51." + std::to_string(100 + i / 250 % 100) + "." + std::to_string(1 + i % 250);
            kvtest::TcpPeerFlow flow(m_peer, static_cast<uint16_t>(10000 + i % 50000), dst,
                                     static_cast<uint16_t>(80 + i / 25000));
            if (!flow.open(static_cast<uint32_t>(1000 + i))) {
                return;
            }
            m_acks.push_back(kvtest::encodeTcpIpv4(flow.segment(TCP_ACK)));
            m_tuples.push_back({tcp_active_pcbs->local_ip, tcp_active_pcbs->remote_ip, tcp_active_pcbs->local_port,
                                tcp_active_pcbs->remote_port});
        }
        m_peer.take();
        std::mt19937 rng(1);
        std::uniform_int_distribution<size_t> pick(0, n - 1);
        m_order.resize(4096);
        for (size_t& k : m_order) {
            k = pick(rng);
        }
        m_ok = true;
    }

    ~ManyConnections()
    {
        while (tcp_active_pcbs != nullptr) {
            tcp_abort(tcp_active_pcbs);
        }
        if (m_listener != nullptr) {
            tcp_close(m_listener);
        }
    }

    bool ok() const { return m_ok; }
    kvtest::TcpTestPeer& peer() { return m_peer; }
    const kvtest::Bytes& ack(size_t i) const { return m_acks[m_order[i & 4095]]; }

    struct Tuple {
        ip_addr_t local, remote;
        uint16_t localPort, remotePort;
    };
    const Tuple& tuple(size_t i) const { return m_tuples[m_order[i & 4095]]; }

private:
    kvtest::TcpTestPeer m_peer;
    struct tcp_pcb* m_listener = nullptr;
    std::vector<kvtest::Bytes> m_acks;
    std::vector<Tuple> m_tuples;
    std::vector<size_t> m_order;
    bool m_ok = false;
};

// Runs `step(conns, i)` once per iteration over N connections (N the benchmark's argument).
template <typename Step> void overConnections(benchmark::State& state, Step step)
{
    ManyConnections conns(static_cast<size_t>(state.range(0)));
    if (!conns.ok()) {
        state.SkipWithError("could not open the connections");
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        step(conns, i++);
    }
    if (!conns.peer().take().empty()) {
        state.SkipWithError("a pure ACK drew an answer: not the path meant to be measured");
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["connections"] = static_cast<double>(state.range(0));
}

void BM_TcpSegmentForOneOfNConnections(benchmark::State& state)
{
    overConnections(state, [](ManyConnections& conns, size_t i) { conns.peer().injectPacket(conns.ack(i)); });
}
BENCHMARK(BM_TcpSegmentForOneOfNConnections)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Reference: the list walk the index replaced, over the same active list.
void BM_TcpActiveListWalkReference(benchmark::State& state)
{
    overConnections(state, [](ManyConnections& conns, size_t i) {
        const ManyConnections::Tuple& t = conns.tuple(i);
        struct tcp_pcb* found = tcp_active_pcbs;
        while (found != nullptr &&
               !(found->remote_port == t.remotePort && found->local_port == t.localPort &&
                 ip_addr_cmp(&found->remote_ip, &t.remote) && ip_addr_cmp(&found->local_ip, &t.local))) {
            found = found->next;
        }
        benchmark::DoNotOptimize(found);
    });
}
BENCHMARK(BM_TcpActiveListWalkReference)->Arg(10)->Arg(1000)->Arg(10000)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
