// The rules of one pooled connection of the multiplexed tunnel, against a relay played on loopback
// by a plain UDP socket whose packets the test writes byte by byte: the relay's close request,
// giving up after a send error (and leaving its pool), the round-trip time, the idle rule and the
// keep-alive throttle. The connection is the one its pool opens on the tunnel thread, where the
// test runs its steps too; the connection's milliseconds clock is the test's, so the rules'
// seconds pass at once.
#include "udptunnel/UdpTunnelConnection.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "helper/session/RecordingSession.h"
#include "support/Eventually.h"
#include "support/HexBytes.h"
#include "support/LogCapture.h"
#include "support/LoopbackUdpSocket.h"
#include "udptunnel/UdpTunnel.h"

namespace kvtest {
namespace {

// The bound of a wait for a datagram that is sure to come.
constexpr int kWaitMs = static_cast<int>(std::chrono::milliseconds(kLoadedWait).count());

using kvproxy::UdpTunnel;
using kvproxy::UdpTunnelConnection;

const char* const kConnectId = "guid";
const char* const kServer = "127.0.0.1";

// The relay's answers: a hop data header (zero flag, the two magic bytes, a zero byte, the length)
// and a DataAck whose ErrorMessage has code 0 (accepted) or 2 (close this connection).
const char* const kAccepted = "00 AE DB 00 00 02 0A 00";
const char* const kCloseRequest = "00 AE DB 00 00 04 0A 02 08 02";

std::atomic<uint32_t> g_now{5000000};

uint32_t testNow()
{
    return g_now.load();
}

enum class Do {
    Accept,           // the relay accepts the connection; it turns ready
    CloseRequest,     // the relay asks to close it
    Advance,          // the clock moves on by `value` ms
    KeepAlive,        // one keep-alive check (as the connection's timer makes)
    KeepAlivesToTen,  // checks until ten keep-alives went out
    EchoAfter,        // after `value` ms the relay echoes the last keep-alive it got
    BreakSends,       // every later send on the socket fails
    SendFails,        // a client packet is offered and not sent
    ExpectState,      // the state is `value`
    ExpectRtt,        // the round-trip time is `value`
    ExpectIdle,       // the connection counts as idle (`value` 1) or not (0)
    ExpectKeepAlives, // `value` keep-alives went out, none of them echoed
    ExpectPooled,     // the pool holds the connection (`value` 1) or has let it go, its socket closed (0)
    Ticks,            // `value` steps of the tunnel's maintenance tick
    TicksUntilGone,   // maintenance steps until the pool has let the connection go (a whole cycle at most)
    MarkPool,         // notes how many connections the pool holds; the relay's queue is emptied
    ExpectPoolSame,   // the pool holds as many connections as noted, and the relay got no new request
    ExpectPoolGrown,  // the pool holds more, and new connections asked the relay as the first did
};

struct Step {
    Do what;
    uint32_t value = 0;
};

struct RuleCase {
    const char* name;
    std::vector<Step> steps;
    const char* logLine; // a line the connection must have logged, or nullptr
};

class UdpTunnelConnectionRules : public ::testing::TestWithParam<RuleCase> {
protected:
    void SetUp() override
    {
        UdpTunnelConnection::setClock(testNow);
        UdpTunnel::addUser();
        tunnel->init();
        kvproxy::PbOptionInfo option;
        option.setField22(true);
        tunnel->createConnection(1400, kConnectId, option, kServer, relay.port());
        // The pool opens its connection on the tunnel thread and sends the negotiation request.
        ASSERT_FALSE(relay.receive(kWaitMs).empty()) << "no negotiation request";
        const auto pooled = tunnel->pooledConnections(kConnectId, kServer);
        ASSERT_EQ(pooled.size(), 1u);
        connection = pooled.front();
        socket = connection->getSocket();
        ASSERT_TRUE(socket);
        localPort = onTunnel([&] { return socket->local_endpoint().port(); });
    }

    void TearDown() override
    {
        // The pools go (also when another user keeps the tunnel running), then the tunnel thread.
        tunnel->clear();
        onTunnel([] {});
        UdpTunnel::releaseUser();
        UdpTunnelConnection::setClock(nullptr);
    }

    // Runs the task on the tunnel thread, where the connection lives, and gives its result.
    template <typename Task> auto onTunnel(Task task) -> decltype(task())
    {
        using Result = decltype(task());
        auto job = std::make_shared<std::packaged_task<Result()>>(std::move(task));
        std::future<Result> result = job->get_future();
        boost::asio::post(*tunnel->getIoContext(), [job] { (*job)(); });
        if (result.wait_for(kLoadedWait) != std::future_status::ready) {
            ADD_FAILURE() << "the tunnel thread did not run the task";
            return Result();
        }
        return result.get();
    }

    // Waits until the condition holds; false when it does not within the bound (which only keeps
    // a broken build from hanging).
    template <typename Predicate> bool waitUntil(Predicate done)
    {
        const auto end = std::chrono::steady_clock::now() + kLoadedWait;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // The negotiation requests (hop data frames) among the packets the relay holds; the first one
    // waited for up to `timeoutMs`.
    size_t negotiationRequests(int timeoutMs)
    {
        size_t requests = 0;
        for (std::vector<uint8_t> packet = relay.receive(timeoutMs); !packet.empty(); packet = relay.receive(0)) {
            requests += packet.size() > 2 && packet[0] == 0x00 && packet[1] == 0xAE && packet[2] == 0xDB ? 1 : 0;
        }
        return requests;
    }

    void relaySends(const char* hex)
    {
        const std::vector<uint8_t> bytes = fromHex(hex);
        relay.sendTo(bytes.data(), bytes.size(), localPort);
    }

    // The stamp of the last keep-alive the relay holds, read as the relay reads it.
    uint32_t lastKeepAliveStamp()
    {
        uint32_t stamp = 0;
        bool any = false;
        for (std::vector<uint8_t> packet = relay.receive(kWaitMs); !packet.empty(); packet = relay.receive(0)) {
            if (packet.size() == 7 && packet[0] == 0x8C && packet[1] == 0x80) {
                stamp =
                    (uint32_t{packet[3]} << 24) | (uint32_t{packet[4]} << 16) | (uint32_t{packet[5]} << 8) | packet[6];
                any = true;
            }
        }
        EXPECT_TRUE(any) << "the relay got no keep-alive";
        return stamp;
    }

    void run(const Step& step)
    {
        switch (step.what) {
        case Do::Accept:
            relaySends(kAccepted);
            ASSERT_TRUE(waitUntil([&] { return connection->state() == UdpTunnelConnection::kReady; }));
            break;
        case Do::CloseRequest:
            relaySends(kCloseRequest);
            ASSERT_TRUE(waitUntil([&] { return connection->state() == UdpTunnelConnection::kDisabled; }));
            break;
        case Do::Advance:
            g_now += step.value;
            break;
        case Do::KeepAlive:
            onTunnel([&] { connection->keepAlive(false); });
            break;
        case Do::KeepAlivesToTen:
            // The connection's own timer may have sent some already: the same rule counts them.
            onTunnel([&] {
                for (int i = 0; i < 10 && connection->lostKeepAlives() < 10; ++i) {
                    connection->keepAlive(false);
                }
            });
            break;
        case Do::EchoAfter: {
            const uint32_t stamp = lastKeepAliveStamp();
            g_now += step.value;
            const uint8_t echo[7] = {0x8C,
                                     0x80,
                                     0,
                                     static_cast<uint8_t>(stamp >> 24),
                                     static_cast<uint8_t>(stamp >> 16),
                                     static_cast<uint8_t>(stamp >> 8),
                                     static_cast<uint8_t>(stamp)};
            relay.sendTo(echo, sizeof(echo), localPort);
            ASSERT_TRUE(waitUntil([&] { return onTunnel([&] { return connection->rtt(); }) == step.value; }))
                << onTunnel([&] { return connection->rtt(); });
            break;
        }
        case Do::BreakSends:
            ASSERT_EQ(onTunnel([&] { return ::shutdown(socket->native_handle(), SHUT_WR); }), 0);
            break;
        case Do::SendFails:
            EXPECT_FALSE(
                onTunnel([&] { return connection->sendMsg(bufferOf(fromHex("81 01 02 03 04 05 06 00 07 AA"))); }));
            break;
        case Do::ExpectState:
            EXPECT_EQ(connection->state(), step.value);
            break;
        case Do::ExpectRtt:
            EXPECT_EQ(onTunnel([&] { return connection->rtt(); }), step.value);
            break;
        case Do::ExpectIdle:
            EXPECT_EQ(onTunnel([&] { return connection->isIdle(); }), step.value != 0)
                << "silent for " << onTunnel([&] { return connection->sinceLastReceive(); });
            break;
        case Do::ExpectKeepAlives:
            EXPECT_EQ(onTunnel([&] { return connection->lostKeepAlives(); }), static_cast<int32_t>(step.value));
            break;
        case Do::ExpectPooled: {
            // The pool's removal runs as a task of its own on the tunnel thread: waited for.
            const bool pooled = step.value != 0;
            EXPECT_TRUE(waitUntil([&] {
                bool found = false;
                for (const auto& held : tunnel->pooledConnections(kConnectId, kServer)) {
                    found = found || held == connection;
                }
                return found == pooled;
            }));
            EXPECT_EQ(onTunnel([&] { return socket->is_open(); }), pooled);
            break;
        }
        case Do::Ticks:
            onTunnel([&] {
                for (uint32_t i = 0; i < step.value; ++i) {
                    tunnel->onTickTimer();
                }
            });
            break;
        case Do::TicksUntilGone:
            ASSERT_TRUE(onTunnel([&] {
                for (int i = 0; i < 61; ++i) {
                    tunnel->onTickTimer();
                    const auto pooled = tunnel->pooledConnections(kConnectId, kServer);
                    if (std::find(pooled.begin(), pooled.end(), connection) == pooled.end()) {
                        return true;
                    }
                }
                return false;
            })) << "no maintenance step of a whole cycle let the connection go";
            break;
        case Do::MarkPool:
            poolSize = tunnel->pooledConnections(kConnectId, kServer).size();
            while (!relay.receive(0).empty()) {
            }
            break;
        case Do::ExpectPoolSame:
            EXPECT_EQ(tunnel->pooledConnections(kConnectId, kServer).size(), poolSize);
            EXPECT_EQ(negotiationRequests(0), 0u);
            break;
        case Do::ExpectPoolGrown:
            EXPECT_GT(tunnel->pooledConnections(kConnectId, kServer).size(), poolSize) << "the pool was not filled";
            EXPECT_GT(negotiationRequests(5000), 0u) << "no new connection asked the relay";
            break;
        }
    }

    std::shared_ptr<UdpTunnel> tunnel = UdpTunnel::instance();
    LoopbackUdpSocket relay;
    std::shared_ptr<UdpTunnelConnection::Socket> socket;
    uint16_t localPort = 0;
    std::shared_ptr<UdpTunnelConnection> connection;
    size_t poolSize = 0;
};

TEST_P(UdpTunnelConnectionRules, Hold)
{
    const RuleCase& c = GetParam();
    LogCapture log;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        run(c.steps[i]);
        if (HasFatalFailure()) {
            return;
        }
    }
    if (c.logLine != nullptr) {
        EXPECT_TRUE(log.contains(c.logLine)) << log.text();
    }
}

constexpr uint32_t kNegotiating = UdpTunnelConnection::kNegotiating;
constexpr uint32_t kReady = UdpTunnelConnection::kReady;
constexpr uint32_t kDisabled = UdpTunnelConnection::kDisabled;
constexpr uint32_t kClosed = UdpTunnelConnection::kClosed;

INSTANTIATE_TEST_SUITE_P(
    Rules, UdpTunnelConnectionRules,
    ::testing::Values(
        // Disabled, not closed: it still takes echoes, and a disabled connection never counts as idle.
        RuleCase{"CloseRequestDisablesAndKeepsReceiving",
                 {{Do::Accept},
                  {Do::KeepAlivesToTen},
                  {Do::CloseRequest},
                  {Do::ExpectState, kDisabled},
                  {Do::EchoAfter, 25},
                  {Do::ExpectState, kDisabled},
                  {Do::Advance, 30001},
                  {Do::ExpectIdle, 0}},
                 "UdpTunnel::readMessageCallBack  server let me close this tunnel "},
        RuleCase{"SendErrorGivesAReadyConnectionUp",
                 {{Do::Accept},
                  {Do::ExpectPooled, 1},
                  {Do::BreakSends},
                  {Do::SendFails},
                  {Do::ExpectPooled, 0},
                  {Do::ExpectState, kClosed}},
                 "UdpTunnelConnection::sendMsg   send packet error !!"},
        RuleCase{"SendErrorWhileNegotiatingIsOnlyLogged",
                 {{Do::BreakSends}, {Do::SendFails}, {Do::ExpectState, kNegotiating}, {Do::ExpectPooled, 1}},
                 "UdpTunnelConnection::sendMsg   send packet error !!"},
        // Ten keep-alives first, so that no check of the connection's timer adds one unasked.
        RuleCase{"RoundTripFromTheEchoThenTwoMorePerKeepAlive",
                 {{Do::Accept},
                  {Do::KeepAlivesToTen},
                  {Do::ExpectRtt, 99999 + 2 * 10},
                  {Do::EchoAfter, 40},
                  {Do::Advance, 5001},
                  {Do::KeepAlive},
                  {Do::ExpectRtt, 42}},
                 nullptr},
        RuleCase{"IdleAfterThirtySecondsOfSilence",
                 {{Do::Accept},
                  {Do::ExpectIdle, 0},
                  {Do::Advance, 30000},
                  {Do::ExpectIdle, 0},
                  {Do::Advance, 1},
                  {Do::ExpectIdle, 1},
                  {Do::ExpectState, kReady}},
                 nullptr},
        RuleCase{"TenKeepAlivesAtOnceThenOnePerFiveSeconds",
                 {{Do::Accept},
                  {Do::KeepAlivesToTen},
                  {Do::ExpectKeepAlives, 10},
                  {Do::KeepAlive},
                  {Do::Advance, 5000},
                  {Do::KeepAlive},
                  {Do::ExpectKeepAlives, 10},
                  {Do::Advance, 1},
                  {Do::KeepAlive},
                  {Do::KeepAlive},
                  {Do::ExpectKeepAlives, 11}},
                 nullptr},
        // A pooled connection that gives up leaves its pool; five maintenance steps later the pool
        // is filled again, not before.
        RuleCase{"ADeadConnectionIsReplacedFiveTicksLater",
                 {{Do::Accept},
                  {Do::BreakSends},
                  {Do::SendFails},
                  {Do::ExpectPooled, 0},
                  {Do::MarkPool},
                  {Do::Ticks, 4},
                  {Do::ExpectPoolSame},
                  {Do::Ticks, 1},
                  {Do::ExpectPoolGrown}},
                 nullptr},
        // An idle connection is let go at the cycle's sweep and replaced five steps later.
        RuleCase{"AnIdleConnectionIsReplacedFiveTicksAfterTheSweep",
                 {{Do::Accept},
                  {Do::Advance, 30001},
                  {Do::ExpectIdle, 1},
                  {Do::TicksUntilGone},
                  {Do::MarkPool},
                  {Do::Ticks, 4},
                  {Do::ExpectPoolSame},
                  {Do::Ticks, 1},
                  {Do::ExpectPoolGrown}},
                 nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvtest
