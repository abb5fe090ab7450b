// Throughput of the KCP core: two cores with the relay tunnels' settings (nodelay, 3 ms interval,
// fast resend, no congestion window, MTU 1400) joined by an in-memory link that hands each
// datagram over within the same simulated millisecond. Each iteration moves 1,000 messages of one
// full segment (1,376 bytes) from A to B and counts data segments per second of CPU time, with
// every acknowledgement, window update and, with dup > 1, every repeat handled on the way.
//
// Bound compared with: a relay tunnel runs one core per flow on the engine thread, and that thread
// must also feed the tun device and the sockets; a 1 Gbit/s path carries about 89,000 full segments
// a second. The core alone should move at least five times that (about 450,000 segments/s of CPU
// time) on one core of this machine, so it stays a small share of the engine thread's time.
// Figures are the mean, median and spread of three repetitions (`kvbench --benchmark_filter=Kcp`);
// sim_ms_per_1000 is the simulated time the transfer took, which shows what loss and dup cost.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kcp/ikcp.h"

namespace {

class BenchLink {
public:
    BenchLink(int dup, double loss) : m_loss(loss)
    {
        for (int side = 0; side < 2; ++side) {
            m_ends[side].link = this;
            m_ends[side].kcp = ikcp_create(0xBE4C, &m_ends[side]);
            ikcp_setoutput(m_ends[side].kcp, &BenchLink::onOutput);
            ikcp_setmtu(m_ends[side].kcp, 1400);
            ikcp_nodelay(m_ends[side].kcp, 1, 3, 1, 1);
            ikcp_wndsize(m_ends[side].kcp, 128, 128);
        }
        ikcp_setdup(m_ends[0].kcp, dup);
    }
    ~BenchLink()
    {
        ikcp_release(m_ends[0].kcp);
        ikcp_release(m_ends[1].kcp);
    }

    // Sends `count` messages from A and runs the clock until B has read them all; returns the
    // simulated milliseconds it took.
    uint32_t transfer(const std::vector<char>& message, int count)
    {
        for (int i = 0; i < count; ++i) {
            ikcp_send(m_ends[0].kcp, message.data(), static_cast<int>(message.size()));
        }
        int received = 0;
        const uint32_t start = m_now;
        while (received < count && m_now - start < 600000) {
            ++m_now;
            for (auto& end : m_ends) {
                ikcp_update(end.kcp, m_now);
            }
            for (int side = 0; side < 2; ++side) {
                End& to = m_ends[1 - side];
                auto& queue = m_ends[side].queue;
                for (const auto& datagram : queue) {
                    ikcp_input(to.kcp, datagram.data(), static_cast<long>(datagram.size()));
                }
                queue.clear();
            }
            while (ikcp_recv(m_ends[1].kcp, m_buffer, sizeof m_buffer) >= 0) {
                ++received;
            }
        }
        return m_now - start;
    }

private:
    struct End {
        BenchLink* link = nullptr;
        ikcpcb* kcp = nullptr;
        std::vector<std::vector<char>> queue;
    };

    static int onOutput(const char* buf, int len, ikcpcb*, void* user)
    {
        auto* end = static_cast<End*>(user);
        BenchLink* link = end->link;
        if (link->m_loss > 0 && link->m_chance(link->m_random) < link->m_loss) {
            return 0;
        }
        end->queue.emplace_back(buf, buf + len);
        return 0;
    }

    End m_ends[2];
    double m_loss;
    std::mt19937 m_random{17};
    std::uniform_real_distribution<double> m_chance{0, 1};
    uint32_t m_now = 1000;
    char m_buffer[1400];
};

// Arguments: dup count, loss in percent.
void BM_KcpTransfer(benchmark::State& state)
{
    const int dup = static_cast<int>(state.range(0));
    const double loss = static_cast<double>(state.range(1)) / 100.0;
    const std::vector<char> message(1376, 'k');
    constexpr int kMessages = 1000;
    BenchLink link(dup, loss);
    uint64_t simulatedMs = 0;
    for (auto _ : state) {
        simulatedMs += link.transfer(message, kMessages);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kMessages);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMessages * 1376);
    state.counters["segments_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kMessages, benchmark::Counter::kIsRate);
    state.counters["sim_ms_per_1000"] =
        static_cast<double>(simulatedMs) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_KcpTransfer)
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 10})
    ->Args({2, 10})
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

} // namespace
