// TCP throughput, accept rate and memory of the stack. Throughput and accept rate use the Linux
// kernel of a private network namespace as the peer through a tun device (root only; skipped
// otherwise); memory per idle connection uses hand-made segments and needs nothing.
//
// What the throughput figures are compared with: one window per round trip. The round trip is
// measured on the data path (one-byte echoes on an established connection, median of 200), and
// the window is the one that limits each direction: the stack's receive window (TCP_WND) when the
// kernel sends, the stack's send buffer (TCP_SND_BUF, all it may have unacknowledged) when the
// stack sends. CPU is counted on both sides, in user mode and in the kernel: the stack thread's
// and the kernel-side client thread's, as seconds per GiB moved, and the stack thread's share of
// the wall time. System time of either thread includes kernel TCP work its system calls start. Every benchmark runs in
// several repetitions; mean, median, standard deviation and coefficient of variation are reported.
#include <arpa/inet.h>
#include <linux/tcp.h> // TCP_NODELAY; netinet/tcp.h would clash with the stack's TCP_MSS
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

constexpr uint64_t kBulkBytes = 32u << 20;

// CPU seconds of one thread, in user mode and in the kernel. A thread's system time includes the
// kernel work its system calls start: for the stack thread, writing a segment to the tun device
// runs the kernel's receive processing of it (and whatever the kernel sends in answer).
struct CpuTime {
    double user = 0;
    double system = 0;

    static CpuTime ofThisThread()
    {
        rusage ru{};
        getrusage(RUSAGE_THREAD, &ru);
        const auto secs = [](const timeval& tv) {
            return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
        };
        return {secs(ru.ru_utime), secs(ru.ru_stime)};
    }
    CpuTime operator-(const CpuTime& o) const { return {user - o.user, system - o.system}; }
    CpuTime& operator+=(const CpuTime& o)
    {
        user += o.user;
        system += o.system;
        return *this;
    }
};

// Echo port for round-trip measurements; every other destination goes to the name listener.
constexpr uint16_t kEchoPort = 7;

struct KernelPeerRig {
    BenchNamespace ns;
    std::unique_ptr<kvtest::TunStackHarness> harness;
    std::unique_ptr<kvtest::StackServer> server;
    std::unique_ptr<kvtest::StackServer> echo;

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
            echo = std::make_unique<kvtest::StackServer>(kvtest::StackServer::Mode::Echo);
            ok = server->listenByName("ho0", 1) && echo->listenPort(kEchoPort, 2);
        });
        return ok;
    }

    ~KernelPeerRig()
    {
        if (harness) {
            harness->runSync([&] {
                for (auto* s : {server.get(), echo.get()}) {
                    if (s != nullptr) {
                        s->closeListeners();
                    }
                }
                kvtest::TunStackHarness::abortAll();
                server.reset();
                echo.reset();
            });
            harness.reset();
        }
    }

    // Runs `fn` on a thread inside the namespace; returns the CPU that thread used.
    template <typename Fn> CpuTime inside(Fn fn)
    {
        CpuTime cpu;
        std::thread t([&] {
            if (ns.enter()) {
                const CpuTime start = CpuTime::ofThisThread();
                fn();
                cpu = CpuTime::ofThisThread() - start;
            }
        });
        t.join();
        return cpu;
    }

    // CPU the stack thread has used so far.
    CpuTime stackCpu()
    {
        CpuTime cpu;
        harness->runSync([&] { cpu = CpuTime::ofThisThread(); });
        return cpu;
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

// Round-trip time on the data path: one-byte echoes through the tun device and the stack on an
// established connection (Nagle off on the kernel side); the median of 200.
double measureDataPathRtt(KernelPeerRig& rig)
{
    std::vector<double> samples;
    rig.inside([&] {
        const int fd = connectKernel("198.51.100.99", kEchoPort);
        if (fd < 0) {
            return;
        }
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        char c = 'r';
        for (int i = 0; i < 220; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            if (send(fd, &c, 1, 0) != 1 || recv(fd, &c, 1, MSG_WAITALL) != 1) {
                break;
            }
            if (i >= 20) { // the first ones warm up both sides
                samples.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            }
        }
        close(fd);
    });
    if (samples.empty()) {
        return 0;
    }
    std::nth_element(samples.begin(), samples.begin() + static_cast<long>(samples.size() / 2), samples.end());
    return samples[samples.size() / 2];
}

// Counters of a bulk run: the window bound and the CPU of both sides.
void reportBulk(benchmark::State& state, double rtt, uint32_t windowBytes, const CpuTime& stack, const CpuTime& peer,
                double wall)
{
    const double gib = static_cast<double>(state.iterations()) * static_cast<double>(kBulkBytes) / (1u << 30);
    state.counters["rtt_us"] = rtt * 1e6;
    state.counters["window_bytes"] = windowBytes;
    // One window per round trip is the most a window-limited sender can move.
    state.counters["window_bound_MBps"] = rtt > 0 ? windowBytes / rtt / 1e6 : 0;
    state.counters["stack_user_s_per_GiB"] = stack.user / gib;
    state.counters["stack_sys_s_per_GiB"] = stack.system / gib;
    state.counters["stack_cpu_share"] = (stack.user + stack.system) / wall;
    state.counters["peer_user_s_per_GiB"] = peer.user / gib;
    state.counters["peer_sys_s_per_GiB"] = peer.system / gib;
}

void BM_TcpBulkKernelToStack(benchmark::State& state)
{
    auto rig = startRig(state, kvtest::StackServer::Mode::Discard);
    if (!rig) {
        return;
    }
    const double rtt = measureDataPathRtt(*rig);
    std::vector<char> buf(65536, 'k');
    CpuTime stackCpu;
    CpuTime peerCpu;
    double wall = 0;
    for (auto _ : state) {
        const CpuTime cpu0 = rig->stackCpu();
        const auto t0 = std::chrono::steady_clock::now();
        peerCpu += rig->inside([&] {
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
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        stackCpu += rig->stackCpu() - cpu0;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulkBytes));
    // The stack's receive window limits this direction.
    reportBulk(state, rtt, TCP_WND, stackCpu, peerCpu, wall);
}
BENCHMARK(BM_TcpBulkKernelToStack)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_TcpBulkStackToKernel(benchmark::State& state)
{
    auto rig = startRig(state, kvtest::StackServer::Mode::Source, kBulkBytes);
    if (!rig) {
        return;
    }
    const double rtt = measureDataPathRtt(*rig);
    std::vector<char> buf(65536);
    CpuTime stackCpu;
    CpuTime peerCpu;
    double wall = 0;
    for (auto _ : state) {
        const CpuTime cpu0 = rig->stackCpu();
        const auto t0 = std::chrono::steady_clock::now();
        peerCpu += rig->inside([&] {
            const int fd = connectKernel("198.51.100.11", 19);
            while (fd >= 0 && recv(fd, buf.data(), buf.size(), 0) > 0) {
            }
            close(fd);
        });
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        stackCpu += rig->stackCpu() - cpu0;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulkBytes));
    // The kernel's window is far larger; what the stack may have in flight is its send buffer.
    reportBulk(state, rtt, TCP_SND_BUF, stackCpu, peerCpu, wall);
}
BENCHMARK(BM_TcpBulkStackToKernel)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_TcpAcceptRate(benchmark::State& state)
{
    auto rig = startRig(state, kvtest::StackServer::Mode::Discard);
    if (!rig) {
        return;
    }
    constexpr int kConns = 500;
    CpuTime stackCpu;
    for (auto _ : state) {
        const CpuTime cpu0 = rig->stackCpu();
        rig->inside([&] {
            for (int i = 0; i < kConns; ++i) {
                // Each connection to a new destination port, as captured flows arrive.
                const int fd = connectKernel("198.51.100.12", static_cast<uint16_t>(1000 + i));
                if (fd >= 0) {
                    close(fd);
                }
            }
        });
        stackCpu += rig->stackCpu() - cpu0;
    }
    state.SetItemsProcessed(state.iterations() * kConns);
    state.counters["stack_cpu_us_per_conn"] =
        (stackCpu.user + stackCpu.system) * 1e6 / static_cast<double>(state.iterations() * kConns);
}
BENCHMARK(BM_TcpAcceptRate)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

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
BENCHMARK(BM_TcpIdleConnectionMemory)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

} // namespace
