// TCP throughput, accept rate and memory of the stack. Throughput and accept rate use the Linux
// kernel of a private network namespace as the peer through a tun device (root only; skipped
// otherwise); memory per idle connection uses hand-made segments and needs nothing.
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "helper/lwip/TcpTestApps.h"
#include "helper/lwip/TunStackHarness.h"

namespace {

// A named network namespace made with iproute2, removed again on destruction.
class BenchNamespace {
public:
    BenchNamespace() : m_name("kvtcpbench" + std::to_string(getpid()))
    {
        m_ok = run("ip netns add " + m_name) && run("ip netns exec " + m_name + " ip link set lo up");
    }
    ~BenchNamespace() { run("ip netns del " + m_name + " 2>/dev/null"); }
    bool ok() const { return m_ok; }
    bool exec(const std::string& cmd) const { return run("ip netns exec " + m_name + " " + cmd); }
    bool enter() const { return kvtest::enterNetNamespace(m_name); }

private:
    static bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }
    std::string m_name;
    bool m_ok = false;
};

struct KernelPeerRig {
    BenchNamespace ns;
    std::unique_ptr<kvtest::TunStackHarness> harness;
    std::unique_ptr<kvtest::StackServer> server;

    bool start(kvtest::StackServer::Mode mode, uint64_t sourceBytes = 0)
    {
        if (!ns.ok()) {
            return false;
        }
        harness = std::make_unique<kvtest::TunStackHarness>([this] { return ns.enter(); }, "kvbtun0");
        if (!harness->start("10.0.0.2") || !ns.exec("ip addr add 10.0.0.1/24 dev kvbtun0") ||
            !ns.exec("ip link set kvbtun0 up") || !ns.exec("ip route add default dev kvbtun0")) {
            return false;
        }
        bool ok = false;
        harness->runSync([&] {
            server = std::make_unique<kvtest::StackServer>(mode);
            server->setSourceBytes(sourceBytes, 9);
            ok = server->listenByName("ho0", 1);
        });
        return ok;
    }

    ~KernelPeerRig()
    {
        if (harness) {
            harness->runSync([&] {
                if (server) {
                    server->closeListeners();
                }
                kvtest::TunStackHarness::abortAll();
                server.reset();
            });
            harness.reset();
        }
    }

    // Runs `fn` on a thread inside the namespace.
    template <typename Fn> void inside(Fn fn)
    {
        std::thread t([&] {
            if (ns.enter()) {
                fn();
            }
        });
        t.join();
    }
};

// Makes the rig for a benchmark, or marks the benchmark skipped and returns null.
std::unique_ptr<KernelPeerRig> startRig(benchmark::State& state, kvtest::StackServer::Mode mode,
                                        uint64_t sourceBytes = 0)
{
    if (geteuid() != 0) {
        state.SkipWithError("needs root for a network namespace");
        return nullptr;
    }
    auto rig = std::make_unique<KernelPeerRig>();
    if (!rig->start(mode, sourceBytes)) {
        state.SkipWithError("cannot set up the namespace and tun device");
        return nullptr;
    }
    return rig;
}

int connectKernel(const char* ip, uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, ip, &sa.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Round-trip time through the tun device and the stack, from the time a connect takes.
double measureRttSeconds(KernelPeerRig& rig)
{
    double best = 1;
    rig.inside([&] {
        for (int i = 0; i < 20; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            const int fd = connectKernel("198.51.100.99", 7);
            const auto t1 = std::chrono::steady_clock::now();
            if (fd >= 0) {
                close(fd);
            }
            best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
        }
    });
    return best;
}

void reportWindowBound(benchmark::State& state, double rtt)
{
    state.counters["rtt_us"] = rtt * 1e6;
    // One window per round trip is the most a window-limited sender can move.
    state.counters["window_bound_MBps"] = TCP_WND / rtt / 1e6;
}

constexpr uint64_t kBulkBytes = 32u << 20;

void BM_TcpBulkKernelToStack(benchmark::State& state)
{
    auto rig = startRig(state, kvtest::StackServer::Mode::Discard);
    if (!rig) {
        return;
    }
    const double rtt = measureRttSeconds(*rig);
    std::vector<char> buf(65536, 'k');
    for (auto _ : state) {
        rig->inside([&] {
            const int fd = connectKernel("198.51.100.10", 9);
            uint64_t left = kBulkBytes;
            while (fd >= 0 && left > 0) {
                const ssize_t n = send(fd, buf.data(), std::min<uint64_t>(left, buf.size()), MSG_NOSIGNAL);
                if (n <= 0) {
                    break;
                }
                left -= static_cast<uint64_t>(n);
            }
            shutdown(fd, SHUT_WR);
            char c;
            (void)!recv(fd, &c, 1, 0); // the stack closes after the FIN: all data is in
            close(fd);
        });
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulkBytes));
    reportWindowBound(state, rtt);
}
BENCHMARK(BM_TcpBulkKernelToStack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_TcpBulkStackToKernel(benchmark::State& state)
{
    auto rig = startRig(state, kvtest::StackServer::Mode::Source, kBulkBytes);
    if (!rig) {
        return;
    }
    const double rtt = measureRttSeconds(*rig);
    std::vector<char> buf(65536);
    for (auto _ : state) {
        rig->inside([&] {
            const int fd = connectKernel("198.51.100.11", 19);
            while (fd >= 0 && recv(fd, buf.data(), buf.size(), 0) > 0) {
            }
            close(fd);
        });
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulkBytes));
    reportWindowBound(state, rtt);
}
BENCHMARK(BM_TcpBulkStackToKernel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_TcpAcceptRate(benchmark::State& state)
{
    auto rig = startRig(state, kvtest::StackServer::Mode::Discard);
    if (!rig) {
        return;
    }
    constexpr int kConns = 500;
    for (auto _ : state) {
        rig->inside([&] {
            for (int i = 0; i < kConns; ++i) {
                // Each connection to a new destination port, as captured flows arrive.
                const int fd = connectKernel("198.51.100.12", static_cast<uint16_t>(1000 + i));
                if (fd >= 0) {
                    close(fd);
                }
            }
        });
    }
    state.SetItemsProcessed(state.iterations() * kConns);
}
BENCHMARK(BM_TcpAcceptRate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_TcpIdleConnectionMemory(benchmark::State& state)
{
    // One heap arena, so the heap statistics cover the stack's thread too.
    mallopt(M_ARENA_MAX, 1);
    auto rig = startRig(state, kvtest::StackServer::Mode::Discard);
    if (!rig) {
        return;
    }
    rig->harness->runSync([&] { rig->server->setBare(true); });
    constexpr int kConns = 1000;
    double perConn = 0;
    for (auto _ : state) {
        size_t before = 0;
        size_t after = 0;
        rig->harness->runSync([&] { before = mallinfo2().uordblks; });
        std::vector<int> fds;
        rig->inside([&] {
            for (int i = 0; i < kConns; ++i) {
                fds.push_back(connectKernel("198.51.100.13", static_cast<uint16_t>(2000 + i)));
            }
        });
        // Let the last ACKs arrive and the stack settle.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        rig->harness->runSync([&] { after = mallinfo2().uordblks; });
        perConn = static_cast<double>(after - before) / kConns;
        for (int fd : fds) {
            if (fd >= 0) {
                close(fd);
            }
        }
        rig->harness->runSync([&] { kvtest::TunStackHarness::abortAll(); });
    }
    state.counters["bytes_per_idle_conn"] = perConn;
    state.counters["sizeof_tcp_pcb"] = sizeof(struct tcp_pcb);
}
BENCHMARK(BM_TcpIdleConnectionMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
