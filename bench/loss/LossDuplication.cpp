// Loss benchmark (kvlossbench): what packet duplication driven by measured loss saves a game.
//
// A relay session of the engine logs in to the test relay on loopback; every datagram between the
// engine and the relay's UDP data and ping ports crosses the impairing hop, which drops each one
// with the same independent probability (5 % by default) in each direction. A game stream (small
// datagrams at a game's tick rate) runs through the session's UDP tunnel, which carries it in KCP,
// to a game server here that stamps each datagram's arrival and sends it straight back. Each
// repetition runs the stream twice:
//   off       no duplication rules: every KCP segment is sent once;
//   measured  the profile's duplication rules; once the session's ping lines have reported the
//             path's loss, the loss goes back in a "dup" operation as the app sends it, through
//             the engine's operations entry, and the tunnel sends as many copies as the rule asks.
// KCP resends what the hop drops, so a game sees loss as lateness: a datagram counts as lost when
// it does not arrive within the deadline after it was sent, one way (10 ms by default: one tick at
// 100 Hz). Both ends run in this process, so one clock times both directions. The duplication count the engine
// chooses applies to what it sends (up, toward the server); its KCP core announces the count to
// the relay's KCP peer, which adopts it for its own sends (down).
//
//   kvlossbench [--datagrams N] [--rate HZ] [--repetitions R] [--loss P] [--deadline MS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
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

#include <boost/asio/steady_timer.hpp>

#include "client/GameOperations.h"
#include "helper/ping/HopTunnels.h"
#include "helper/ping/PingLineHub.h"
#include "helper/session/RecordingSession.h"
#include "ping/ProbeProfileRules.h"
#include "ping/ProcessingHandlerManager.h"
#include "session/LocalControlSession.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kDatagramBytes = 96;
constexpr uint32_t kGameId = 2;

struct Settings {
    size_t datagrams = 1500;
    double rateHz = 100;
    int repetitions = 3;
    double loss = 0.05;
    double deadlineMs = 10;
};

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Datagram layout: sequence number (4 bytes), send time (8), the server's answer time (8), padding.
struct Stamp {
    uint32_t sequence = 0;
    int64_t sentNs = 0;
    int64_t answeredNs = 0;
};

Stamp readStamp(const uint8_t* data, size_t size)
{
    Stamp stamp;
    if (size >= 20) {
        std::memcpy(&stamp.sequence, data, 4);
        std::memcpy(&stamp.sentNs, data + 4, 8);
        std::memcpy(&stamp.answeredNs, data + 12, 8);
    }
    return stamp;
}

// The game server: notes when each datagram arrived and sends it back at once, answer time set.
class GameServer {
public:
    explicit GameServer(size_t datagrams) : m_upNs(datagrams, -1)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_port = ntohs(address.sin_port);
        }
        m_thread = std::thread([this] { serve(); });
    }
    ~GameServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    GameServer(const GameServer&) = delete;
    GameServer& operator=(const GameServer&) = delete;
    uint16_t port() const { return m_port; }
    // One-way delay of each datagram toward the server (-1: never arrived); read once stopped.
    const std::vector<int64_t>& upNs() const { return m_upNs; }

private:
    void serve()
    {
        uint8_t buffer[2048];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) {
                continue;
            }
            sockaddr_storage from{};
            socklen_t length = sizeof(from);
            const ssize_t n = recvfrom(m_fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 20) {
                continue;
            }
            const int64_t now = nowNs();
            const Stamp stamp = readStamp(buffer, static_cast<size_t>(n));
            if (stamp.sequence < m_upNs.size() && m_upNs[stamp.sequence] < 0) {
                m_upNs[stamp.sequence] = now - stamp.sentNs;
            }
            std::memcpy(buffer + 12, &now, 8);
            (void)!sendto(m_fd, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }

    int m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    uint16_t m_port = 0;
    std::vector<int64_t> m_upNs;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The game's end of the flow: notes the one-way delay of each answer.
class GameClient : public kvtest::RecordingSession {
public:
    explicit GameClient(size_t datagrams) : downNs(datagrams, -1) {}
    size_t sendToInput(const kvproxy::BufferPtr& buffer, const std::shared_ptr<kvproxy::EndPointAdapter>& source,
                       const std::string& divertType) override
    {
        const Stamp stamp = readStamp(buffer->data(), buffer->size());
        if (stamp.sequence < downNs.size() && downNs[stamp.sequence] < 0) {
            downNs[stamp.sequence] = nowNs() - stamp.answeredNs;
            ++answers;
        }
        return RecordingSession::sendToInput(buffer, source, divertType);
    }
    std::vector<int64_t> downNs;
    size_t answers = 0;
};

struct Direction {
    double lostPercent = 0;  // missing or later than the deadline
    double neverPercent = 0; // missing
    double p50Ms = 0;
    double p99Ms = 0;
};

// `delays` of the datagrams that were sent that way (-1: missing).
Direction summarise(std::vector<int64_t> delays, double deadlineMs)
{
    Direction d;
    if (delays.empty()) {
        return d;
    }
    const auto deadline = static_cast<int64_t>(deadlineMs * 1e6);
    size_t never = 0;
    size_t late = 0;
    for (int64_t& ns : delays) {
        if (ns < 0) {
            ++never;
            ns = INT64_MAX;
        } else if (ns > deadline) {
            ++late;
        }
    }
    std::sort(delays.begin(), delays.end());
    const auto at = [&](double q) {
        const int64_t ns =
            delays[std::min(delays.size() - 1, static_cast<size_t>(q * static_cast<double>(delays.size())))];
        return ns == INT64_MAX ? -1.0 : static_cast<double>(ns) / 1e6;
    };
    d.lostPercent = 100.0 * static_cast<double>(never + late) / static_cast<double>(delays.size());
    d.neverPercent = 100.0 * static_cast<double>(never) / static_cast<double>(delays.size());
    d.p50Ms = at(0.5);
    d.p99Ms = at(0.99);
    return d;
}

struct Run {
    bool ok = false;
    std::string note;
    int measuredLoss = -1; // percent, as the ping lines reported it
    int dup = 1;           // the count the game's record held while the stream ran
    Direction up;
    Direction down;
    int64_t hopDroppedUp = 0;
    int64_t hopDroppedDown = 0;
};

Run runStream(const Settings& s, bool measured, int seed)
{
    Run run;
    kvtest::configureClient();
    auto* config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
    config->m_enableKcp = true;
    kvproxy::Singleton<kvproxy::ProcessingHandlerManager>::instance()->clear();
    if (measured) {
        // A profile's rules, largest count first: 2 copies from 2 % loss, 3 from 20 %.
        kvproxy::ProbeProfileRules().setDupRules(
            {kvproxy::DupRuler{50.0F, 20.0F, 3}, kvproxy::DupRuler{30.0F, 2.0F, 2}});
    }

    kvtest::TestRelayOptions options = kvtest::relayOptions();
    options.udpDataPorts = 1;
    options.pingPorts = 1;
    kvtest::TestRelay relay(options);
    kvtest::ImpairSettings impair;
    impair.loss = s.loss;
    impair.seed = seed;
    auto tunnels = std::make_shared<kvtest::HopTunnels>();
    tunnels->addHops(relay.udpDataPorts, impair);
    kvtest::ImpairHop pingHop(relay.pingPorts[0], impair);
    kvproxy::ControlSettings settings = kvtest::relaySettings(relay, tunnels);
    settings.pingPort = pingHop.port();
    settings.pingPorts = {pingHop.port()};
    kvproxy::installControlSettings(settings);

    auto io = std::make_shared<boost::asio::io_context>();
    kvtest::ReportRecorder recorder;
    auto hub = std::make_shared<kvtest::PingLineHub>();
    auto session = std::make_shared<kvproxy::ControlSession>(&recorder, io, 2, 0);
    hub->relay = session;
    hub->direct = std::make_shared<kvproxy::LocalControlSession>(io);
    session->setIntermediary(hub);
    session->start("127.0.0.1", {});
    const auto finish = [&](const char* note) {
        run.note = note;
        session->stop();
        session.reset();
        io->restart();
        io->run_for(std::chrono::milliseconds(300));
        kvproxy::installControlSettings(kvproxy::ControlSettings());
        return run;
    };
    if (!kvtest::runUntil(
            *io, [&] { return session->state() == kvproxy::ControlSession::kOnline; }, std::chrono::seconds(20))) {
        return finish("the session did not log in");
    }

    if (measured) {
        // The app's part: the loss the lines measured goes back as a "dup" operation.
        if (!kvtest::runUntil(
                *io,
                [&] {
                    run.measuredLoss = kvtest::reportedLossPercent(recorder, 60);
                    return run.measuredLoss >= 0;
                },
                std::chrono::seconds(60))) {
            return finish("the ping lines reported no loss figure");
        }
        kvproxy::handleGameOperations(R"({"gameId":2,"operations":[{"type":"dup","value":{"delayVariance":1,)"
                                      R"("lostRate":)" +
                                          std::to_string(run.measuredLoss) + "}}]}",
                                      kGameId, nullptr);
    }
    run.dup = config->getGameConfig(kGameId).m_kcpDup;

    GameServer server(s.datagrams);
    kvproxy::EndPointAdapter first(0x7F000001, server.port(), 17, "tunnel", 0, 0);
    first.setGameId(kGameId);
    kvproxy::EndPointAdapter second(0x0A000002, 40000, 17, "tunnel", 0, 0);
    std::shared_ptr<kvproxy::OutputTransportBase> output = session->createUdpSession(first, second);
    if (!output) {
        return finish("the session made no UDP tunnel");
    }
    auto client = std::make_shared<GameClient>(s.datagrams);
    client->output = output;
    output->setSession(client);
    if (!kvtest::runUntil(
            *io, [&] { return client->inputStarts > 0; }, std::chrono::seconds(10))) {
        output->close();
        return finish("the UDP tunnel did not open");
    }

    // The stream: one datagram per tick, each due at its own time from the start (no drift).
    const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 / s.rateHz));
    const Clock::time_point start = Clock::now();
    boost::asio::steady_timer timer(*io);
    size_t sent = 0;
    std::function<void()> tick = [&] {
        std::vector<uint8_t> datagram(kDatagramBytes, 0x5A);
        const auto sequence = static_cast<uint32_t>(sent);
        const int64_t now = nowNs();
        std::memcpy(datagram.data(), &sequence, 4);
        std::memcpy(datagram.data() + 4, &now, 8);
        output->sendMsg(kvtest::bufferOf(datagram), nullptr);
        if (++sent < s.datagrams) {
            timer.expires_at(start + period * static_cast<int64_t>(sent));
            timer.async_wait([&](const boost::system::error_code& error) {
                if (!error) {
                    tick();
                }
            });
        }
    };
    tick();
    kvtest::runUntil(
        *io, [&] { return sent == s.datagrams && client->answers == s.datagrams; },
        std::chrono::duration_cast<std::chrono::milliseconds>(period * static_cast<int64_t>(s.datagrams)) +
            std::chrono::seconds(2));
    // Answers still on their way after the wait are counted missing.
    timer.cancel();
    output->close();
    const std::vector<int64_t> up = server.upNs();
    std::vector<int64_t> down;
    for (size_t i = 0; i < up.size(); ++i) {
        if (up[i] >= 0) {
            down.push_back(client->downNs[i]);
        }
    }
    run.up = summarise(up, s.deadlineMs);
    run.down = summarise(down, s.deadlineMs);
    run.hopDroppedUp = tunnels->hops.begin()->second->counter("up_dropped");
    run.hopDroppedDown = tunnels->hops.begin()->second->counter("down_dropped");
    run.ok = true;
    return finish("");
}

bool parse(int argc, char** argv, Settings& s)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--datagrams") {
            s.datagrams = std::strtoul(value, nullptr, 10);
        } else if (name == "--rate") {
            s.rateHz = std::strtod(value, nullptr);
        } else if (name == "--repetitions") {
            s.repetitions = std::atoi(value);
        } else if (name == "--loss") {
            s.loss = std::strtod(value, nullptr);
        } else if (name == "--deadline") {
            s.deadlineMs = std::strtod(value, nullptr);
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && s.datagrams > 0 && s.rateHz > 0 && s.repetitions > 0 && s.loss >= 0 && s.loss < 1;
}

void printRun(const char* mode, int repetition, const Run& run)
{
    if (!run.ok) {
        std::printf("%-9s %3d   not measured: %s\n", mode, repetition, run.note.c_str());
        return;
    }
    std::printf("%-9s %3d %8s %4d %9.2f %8.2f %7.2f %7.2f %9.2f %8.2f %7.2f %7.2f %6lld/%lld\n", mode, repetition,
                run.measuredLoss < 0 ? "-" : (std::to_string(run.measuredLoss) + " %").c_str(), run.dup,
                run.up.lostPercent, run.up.neverPercent, run.up.p50Ms, run.up.p99Ms, run.down.lostPercent,
                run.down.neverPercent, run.down.p50Ms, run.down.p99Ms, static_cast<long long>(run.hopDroppedUp),
                static_cast<long long>(run.hopDroppedDown));
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Settings s;
    if (!parse(argc, argv, s)) {
        std::fprintf(stderr,
                     "usage: kvlossbench [--datagrams N] [--rate HZ] [--repetitions R] [--loss P] [--deadline MS]\n");
        return 2;
    }
    std::printf("== loss benchmark: %zu datagrams of %zu bytes at %.0f Hz through the relay (KCP), %.1f %% loss per "
                "datagram and direction on the engine-relay hop, lost = missing or later than %.0f ms one way\n",
                s.datagrams, kDatagramBytes, s.rateHz, s.loss * 100, s.deadlineMs);
    std::printf("%-9s %3s %8s %4s %9s %8s %7s %7s %9s %8s %7s %7s %s\n", "mode", "rep", "measured", "dup", "up lost%",
                "missing%", "p50 ms", "p99 ms", "down lost%", "missing%", "p50 ms", "p99 ms", "hop drops up/down");
    std::vector<double> off;
    std::vector<double> on;
    bool turnedOn = true;
    for (int r = 1; r <= s.repetitions; ++r) {
        const Run plain = runStream(s, false, r);
        printRun("off", r, plain);
        const Run measured = runStream(s, true, r);
        printRun("measured", r, measured);
        if (plain.ok) {
            off.push_back(plain.up.lostPercent);
        }
        if (measured.ok) {
            on.push_back(measured.up.lostPercent);
            turnedOn = turnedOn && measured.dup >= 2;
        }
    }
    const auto mean = [](const std::vector<double>& v) {
        double sum = 0;
        for (double x : v) {
            sum += x;
        }
        return v.empty() ? -1.0 : sum / static_cast<double>(v.size());
    };
    const double p = s.loss;
    std::printf("\nup (the engine's sends): mean lost %.2f %% without duplication, %.2f %% with it\n", mean(off),
                mean(on));
    std::printf("   expected: a segment needs a resend when its one copy is lost (%.2f %%) and, sent twice, only when "
                "both copies are (%.2f %%);\n   a resend also holds back the datagrams behind it (KCP delivers in "
                "order), so each figure is a few times that\n",
                p * 100, p * p * 100);
    const bool met = !off.empty() && !on.empty() && turnedOn && mean(on) * 3 < mean(off);
    std::printf("   bound: duplication turns on from the measured loss, and lost with it < 1/3 of lost without: %s\n",
                off.empty() || on.empty() ? "not measured" : (met ? "met" : "SHORT"));
    return 0;
}
