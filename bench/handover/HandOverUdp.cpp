// Hand-over benchmark (kvhandoverbench): what the hand-over mode's UDP listener costs the daemon.
//
// In a network namespace of its own (root only) the hand-over manager listens as the daemon's does,
// behind its sender filter, and its flows go straight out through the direct outbound to a sink
// that counts them. A trusted local component sends 64-byte datagrams of one flow (each with its
// 16-byte flow header) at the offered rate for the given time, in bursts of one millisecond. Each
// repetition prints what was carried and lost and the engine thread's CPU time per datagram
// carried; the last lines give the medians beside the goals.
//
//   kvhandoverbench [--rate HZ] [--seconds S] [--repetitions R]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "client/LocalPeerTrust.h"
#include "common/ClientConfigure.h"
#include "helper/ping/PingLineHub.h"
#include "rpc/RpcManager.h"
#include "session/LocalControlSession.h"
#include "support/NetNamespace.h"

namespace {

// Measures the hand-over listener by running it on a thread whose own CPU clock is read before and
// after the load. main() checks the arguments and privileges, makes one namespace, and gives each
// repetition a fresh thread that enters it and calls runOnce(). There the calling thread turns the
// io_context while a sender thread offers datagrams at a fixed pace and the Sink's thread counts
// arrivals, so neither helper's CPU time enters the figure. The threads share only atomics and
// locals read after a join. A repetition that cannot start leaves a note in its Run, which ends
// the program before the medians.
constexpr uint16_t kListenerPort = 9107;
constexpr uint16_t kSinkPort = 9;
constexpr size_t kPayloadBytes = 64;
// The goals are only printed beside the medians: missing one does not change the exit code.
// kGoalRate is also the default offered rate.
constexpr double kGoalCpuMicroseconds = 25;
constexpr double kGoalRate = 20000;
constexpr double kGoalLossPercent = 1;
const char* const kDivert = R"({"divert":{"apiVersion":"1","dns":{"defaultOutTag":"local","servers":[],"routing":)"
                            R"({"defaultOutTag":"local","rules":[]}}}})";

struct Settings {
    double rate = kGoalRate;
    double seconds = 3;
    int repetitions = 3;
};

// A non-empty note means the repetition failed and its numbers are not to be used.
struct Run {
    size_t sent = 0;
    size_t carried = 0;
    double seconds = 0;
    double cpuMicroseconds = 0; // the engine thread's, per datagram carried
    std::string note;
};

// Covers the calling thread alone, so both readings of a difference must be taken on the same
// thread.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The flow's datagram: kind 0, action 1, the sink's port and address, game 1, a game flow; then
// the payload.
std::string flowDatagram()
{
    // The initializer list keeps the zero bytes, which a C string literal would end at. The port
    // goes high byte first: 9 becomes 0, 9.
    std::string bytes = {
        0, 1, 0, 0, 0, static_cast<char>(kSinkPort >> 8), static_cast<char>(kSinkPort & 0xFF), 127, 0, 0, 1,
        1, 0, 0, 0, 1};
    // The 16 header bytes grow to 80, the added 64 being the payload.
    bytes.resize(16 + kPayloadBytes, 'x');
    return bytes;
}

// Counts what reaches the sink until told to stop.
class Sink {
public:
    Sink() : m_fd(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        const sockaddr_in address = loopback(kSinkPort);
        // Asks for 8 MiB so that bursts wait in the socket instead of being dropped and counted as
        // the listener's loss; the kernel may grant less.
        const int size = 8 << 20;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        m_ok = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        // recv() gives up after 20 ms, so the loop sees m_stop even when nothing arrives; without
        // this the destructor's join could wait forever.
        timeval tick{0, 20000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof(tick));
        // Started last, once the socket is set up. It runs even if bind() failed, so the
        // destructor can join in either case.
        m_thread = std::thread([this] {
            char bytes[2048];
            while (!m_stop) {
                if (::recv(m_fd, bytes, sizeof(bytes), 0) > 0) {
                    ++m_count;
                }
            }
        });
    }
    ~Sink()
    {
        // The order matters: the descriptor may be closed only after the thread that reads from it
        // has ended.
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    // The thread holds this object's address, so the object must not be copied.
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    bool ok() const { return m_ok; }
    size_t count() const { return m_count; }

private:
    int m_fd;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_count{0};
    std::thread m_thread;
};

// One repetition, on a thread inside the namespace, which is the engine thread.
Run runOnce(const Settings& settings)
{
    Run run;
    auto* configure = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
    // Matches the game number in flowDatagram()'s header.
    configure->m_gameId = 1;
    configure->defaultConfig().m_rpcListenAddress = "127.0.0.1";
    configure->defaultConfig().m_rpcListenPort = kListenerPort;
    kvproxy::installTrustedPeers("", {});

    auto io = std::make_shared<boost::asio::io_context>();
    auto hub = std::make_shared<kvtest::PingLineHub>();
    hub->direct = std::make_shared<kvproxy::LocalControlSession>(io);
    auto manager = std::make_shared<kvproxy::RpcManager>(io, 1);
    manager->setPeerCheck(kvproxy::localPeerTrusted);
    manager->setDatagramGuard(kvproxy::guardLocalSenders);
    manager->setIntermediary(hub);
    manager->initial();
    Sink sink;
    if (manager->udpPort() != kListenerPort || !manager->setDivertFilter(kDivert) || !sink.ok()) {
        run.note = "the listener or the sink did not open";
        manager->deinitial();
        return run;
    }

    const std::string datagram = flowDatagram();
    // At the defaults, 20000 * 3 = 60000 datagrams.
    const auto total = static_cast<size_t>(settings.rate * settings.seconds);
    std::atomic<bool> done{false};
    std::atomic<size_t> sent{0};
    double sendSeconds = 0;
    // Captures locals by reference, so it must be joined before runOnce() returns.
    std::thread sender([&] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        const sockaddr_in to = loopback(kListenerPort);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        const auto perMillisecond = settings.rate / 1000;
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        const auto start = std::chrono::steady_clock::now();
        size_t due = 0;
        for (int millisecond = 1; sent < total; ++millisecond) {
            // The target is cumulative, so fractions are not lost: at 1500/s the totals after each
            // millisecond are 1, 3, 4, 6. A failed send still advances due and is not retried; it
            // is just missing from sent.
            const auto target = std::min(total, static_cast<size_t>(perMillisecond * millisecond));
            for (; due < target; ++due) {
                if (::send(fd, datagram.data(), datagram.size(), 0) == static_cast<ssize_t>(datagram.size())) {
                    ++sent;
                }
            }
            if (due >= total) {
                break;
            }
            // Deadlines are absolute: after a late wake-up, those already past return at once and
            // the sender catches up, keeping the average rate.
            next.tv_nsec += 1000000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
        sendSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ::close(fd);
        done = true;
    });

    const double cpuBefore = threadCpuSeconds();
    while (!done) {
        // run_for() returns early and leaves the context stopped if it runs out of work; without
        // restart() later turns would do nothing.
        io->restart();
        io->run_for(std::chrono::milliseconds(50));
    }
    // What is still on its way is carried in this last turn.
    io->restart();
    // This turn counts towards the CPU time but not towards sendSeconds.
    io->run_for(std::chrono::milliseconds(300));
    const double cpu = threadCpuSeconds() - cpuBefore;
    sender.join();

    run.sent = sent;
    // Capped so that the unsigned sent - carried in main() cannot wrap.
    run.carried = std::min(sink.count(), run.sent);
    run.seconds = sendSeconds;
    run.cpuMicroseconds = run.carried == 0 ? 0 : cpu * 1e6 / static_cast<double>(run.carried);
    manager->deinitial();
    io->restart();
    io->run_for(std::chrono::milliseconds(20));
    kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance();
    return run;
}

// Sorts its own copy. With an even count it takes the upper middle value: index 2 of four.
double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Options come in pairs after the program name, so a valid argc is odd; a trailing option without
// a value makes it even and is refused. Text that atof() cannot read gives 0, which the range
// checks reject.
bool readSettings(int argc, char** argv, Settings& settings)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const double value = std::atof(argv[i + 1]);
        if (option == "--rate" && value > 0) {
            settings.rate = value;
        } else if (option == "--seconds" && value > 0) {
            settings.seconds = value;
        } else if (option == "--repetitions" && value >= 1) {
            settings.repetitions = static_cast<int>(value);
        } else {
            return false;
        }
    }
    return argc % 2 == 1;
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    if (!readSettings(argc, argv, settings)) {
        std::fprintf(stderr, "usage: %s [--rate HZ] [--seconds S] [--repetitions R]\n", argv[0]);
        return 2;
    }
    if (!kvtest::haveNetnsPrivileges()) {
        std::fprintf(stderr, "kvhandoverbench makes a network namespace: run it as root\n");
        return 1;
    }
    std::printf("hand-over UDP listener, straight out: %zu-byte datagrams of one flow at %.0f/s offered for %.1f s, "
                "%d repetitions\n",
                kPayloadBytes, settings.rate, settings.seconds, settings.repetitions);
    std::printf("%-4s %9s %9s %7s %11s %22s\n", "rep", "sent", "carried", "loss %", "carried/s",
                "daemon CPU us/datagram");
    std::vector<double> cpu;
    std::vector<double> rates;
    std::vector<double> losses;
    kvtest::NetNamespace ns("handover");
    if (!ns.valid()) {
        std::fprintf(stderr, "no network namespace could be made\n");
        return 1;
    }
    for (int repetition = 1; repetition <= settings.repetitions; ++repetition) {
        Run run;
        // On Linux a thread enters a network namespace for itself, so main's thread stays outside.
        // The immediate join makes the captured references safe.
        std::thread inside([&] {
            if (ns.enter()) {
                run = runOnce(settings);
            } else {
                run.note = "cannot enter the namespace";
            }
        });
        inside.join();
        if (!run.note.empty()) {
            std::printf("%-4d %s\n", repetition, run.note.c_str());
            return 1;
        }
        // 60000 sent and 59400 carried give 1.00; nothing sent counts as total loss.
        const double loss = run.sent == 0 ? 100 : 100.0 * static_cast<double>(run.sent - run.carried) / run.sent;
        const double rate = run.seconds > 0 ? static_cast<double>(run.carried) / run.seconds : 0;
        std::printf("%-4d %9zu %9zu %7.2f %11.0f %22.1f\n", repetition, run.sent, run.carried, loss, rate,
                    run.cpuMicroseconds);
        cpu.push_back(run.cpuMicroseconds);
        rates.push_back(rate);
        losses.push_back(loss);
    }
    // Each median is taken on its own, so the figures may come from different repetitions.
    std::printf("median daemon CPU per datagram: %.1f us (goal <= %.0f us)\n", median(cpu), kGoalCpuMicroseconds);
    std::printf("median carried: %.0f datagrams/s with %.2f %% loss (goal >= %.0f/s with < %.0f %% loss)\n",
                median(rates), median(losses), kGoalRate, kGoalLossPercent);
    return 0;
}
