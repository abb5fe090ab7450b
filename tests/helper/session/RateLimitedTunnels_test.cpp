// The relay tunnels under the engine-wide rate limit, against the test relay (tests/relay) on
// loopback: a start without a total rate limit carries a bulk stream whatever the engine's buckets
// hold, a start with one holds it to that limit; a UDP tunnel drops a datagram its upload or download budget cannot pay
// for (and makes no limiter while limiting is off); a TCP tunnel, and the VLESS tunnel (through Debian's v2ray), holds
// what its upload budget cannot pay for and sends it later, whole and in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include <boost/asio/steady_timer.hpp>

#include "client/StartConfigParser.h"
#include "common/ClientConfigure.h"
#include "helper/session/RecordingSession.h"
#include "ratelimit/RateLimiterManager.h"
#include "session/RelayDatagramTunnel.h"
#include "session/TunnelTcp.h"
#include "session/VlessTcp.h"
#include "support/EchoServers.h"
#include "support/TestRelay.h"
#include "support/V2rayServer.h"

namespace kvtest {
namespace {

using namespace std::chrono_literals;
using kvproxy::RateLimiterManager;
using kvproxy::Singleton;

constexpr uint32_t kSessionId = 0x0BADCAFE;

kvproxy::BufferPtr token()
{
    return bufferOf(std::vector<uint8_t>(12, 7));
}

class RateLimitedTunnels : public ::testing::Test {
protected:
    void SetUp() override
    {
        Singleton<kvproxy::ClientConfigure>::resetInstance();
        Singleton<RateLimiterManager>::instance()->clear();
    }
    void TearDown() override { Singleton<RateLimiterManager>::instance()->clear(); }

    // Limiting on (the start's total limit is its switch) at `kiloBytesPerSecond` both ways.
    static void limit(uint32_t kiloBytesPerSecond, bool switchedOn = true)
    {
        Singleton<RateLimiterManager>::instance()->setLimit(kiloBytesPerSecond, kiloBytesPerSecond);
        Singleton<RateLimiterManager>::instance()->setTotalLimit(switchedOn ? kiloBytesPerSecond : 0);
    }
    static void drain(const std::shared_ptr<kvproxy::TokenBucket>& bucket)
    {
        bucket->consume(RateLimiterManager::kCapacityBytes);
    }

    boost::asio::io_context io;
    TestRelay relay;
    std::shared_ptr<RecordingSession> flow = std::make_shared<RecordingSession>();
};

struct UdpCase {
    const char* name;
    bool switchedOn;
    bool drainUpload;
    bool drainDownload;
    bool echoed;
};

class UdpUnderLimit : public RateLimitedTunnels, public ::testing::WithParamInterface<UdpCase> {};

TEST_P(UdpUnderLimit, ADatagramTheBudgetCannotPayForIsDropped)
{
    const UdpCase& c = GetParam();
    UdpEchoServer target;
    limit(1, c.switchedOn); // 1 KB/s: a drained bucket stays short for the whole test
    kvproxy::EndPointAdapter endpoint(0x7F000001, target.port(), 17, "tunnel", 0, 0);
    auto tunnel = std::make_shared<kvproxy::TunnelUdp>(kvproxy::OptionInfo(), endpoint, kSessionId, token(), 0,
                                                       kvproxy::DirectSocketSettings{});
    flow->output = tunnel;
    tunnel->setSession(flow);
    tunnel->open(io, {boost::asio::ip::address_v4::loopback(), relay.udpDataPorts[0]});
    ASSERT_TRUE(runUntil(io, [&] { return flow->inputStarts > 0; }));
    RateLimiterManager* manager = Singleton<RateLimiterManager>::instance();
    if (c.drainUpload) {
        drain(manager->upload());
    }
    if (c.drainDownload) {
        drain(manager->download());
    }
    // A dropped datagram counts as sent.
    EXPECT_GE(tunnel->sendMsg(bufferOf(std::vector<uint8_t>(1000, 9)), nullptr), 1000u);
    if (c.echoed) {
        EXPECT_TRUE(runUntil(io, [&] { return flow->deliveries.size() == 1; }));
    } else {
        if (!c.drainUpload) {
            EXPECT_TRUE(runUntil(io, [&] { return target.datagrams() == 1; }));
        }
        io.run_for(300ms);
        EXPECT_TRUE(flow->deliveries.empty());
        EXPECT_EQ(target.datagrams(), c.drainUpload ? 0 : 1);
    }
    tunnel->close();
}

INSTANTIATE_TEST_SUITE_P(Cases, UdpUnderLimit,
                         ::testing::Values(UdpCase{"budgetLeft", true, false, false, true},
                                           UdpCase{"uploadShort", true, true, false, false},
                                           UdpCase{"downloadShort", true, false, true, false},
                                           UdpCase{"limitingOff", false, true, true, true}),
                         [](const ::testing::TestParamInfo<UdpCase>& info) { return info.param.name; });

// The stream tunnels: the relay's TCP tunnel, and the VLESS tunnel through Debian's v2ray.
struct StreamCase {
    const char* name;
    bool vless;
};

class StreamUnderLimit : public RateLimitedTunnels, public ::testing::WithParamInterface<StreamCase> {
protected:
    static constexpr const char* kUser = "b831381d-6324-4d53-ad4f-8cda48b30811";

    // The tunnel of a flow to `target`, opened towards its server.
    std::shared_ptr<kvproxy::TunnelTcp> open(uint16_t target)
    {
        kvproxy::EndPointAdapter endpoint(0x7F000001, target, 6, "tunnel", 0, 0);
        std::shared_ptr<kvproxy::TunnelTcp> tunnel;
        uint16_t server = relay.tcpDataPorts[0];
        if (GetParam().vless) {
            v2ray = std::make_unique<V2rayServer>(kUser);
            server = v2ray->port();
            tunnel = std::make_shared<kvproxy::VlessTcp>(kvproxy::OptionInfo(), endpoint, kUser, 0,
                                                         kvproxy::BufferPtr(), kvproxy::DirectSocketSettings{});
        } else {
            tunnel = std::make_shared<kvproxy::TunnelTcp>(kvproxy::OptionInfo(), endpoint, kSessionId, token(),
                                                          kvproxy::DirectSocketSettings{});
        }
        flow->output = tunnel;
        tunnel->setSession(flow);
        tunnel->open(io, {boost::asio::ip::address_v4::loopback(), server});
        return tunnel;
    }

    std::unique_ptr<V2rayServer> v2ray;
};

TEST_P(StreamUnderLimit, ATunnelHoldsWhatItsUploadBudgetCannotPayForAndSendsItInOrder)
{
    if (GetParam().vless && !V2rayServer::installed()) {
        GTEST_SKIP() << "v2ray is not installed";
    }
    TcpEchoServer target;
    limit(10); // 10.24 bytes a millisecond: 3000 bytes take about 290 ms to pay for, a stall included
    auto tunnel = open(target.port());
    ASSERT_TRUE(runUntil(io, [&] { return flow->inputStarts > 0; }));
    const auto drained = std::chrono::steady_clock::now();
    drain(Singleton<RateLimiterManager>::instance()->upload());

    std::vector<uint8_t> expected;
    for (uint8_t part = 1; part <= 3; ++part) {
        const std::vector<uint8_t> bytes(3000, part);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        // Taken at once (the limiter keeps it), so the stream input goes on.
        EXPECT_EQ(tunnel->sendMsg(bufferOf(bytes), nullptr), 3000u);
    }
    ASSERT_TRUE(runUntil(io, [&] { return !flow->sentTotals.empty(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - drained, 290ms) << "nothing may go out before the budget pays for it";
    EXPECT_TRUE(runUntil(io, [&] { return flow->received.size() >= expected.size(); }));
    EXPECT_TRUE(flow->received == expected);
    EXPECT_EQ(flow->sentTotals, (std::vector<size_t>{3000, 3000, 3000}));
    tunnel->close();
}

// A cancelled tunnel sends nothing more: what waited for the upload budget is dropped, not paid
// for, so the engine-wide budget stays with the live flows.
TEST_P(StreamUnderLimit, ACancelledTunnelLeavesTheBudgetToTheOthers)
{
    if (GetParam().vless && !V2rayServer::installed()) {
        GTEST_SKIP() << "v2ray is not installed";
    }
    TcpEchoServer target;
    limit(10); // 10.24 bytes a millisecond
    auto tunnel = open(target.port());
    ASSERT_TRUE(runUntil(io, [&] { return flow->inputStarts > 0; }));
    const std::shared_ptr<kvproxy::TokenBucket> budget = Singleton<RateLimiterManager>::instance()->upload();
    drain(budget);
    const auto begin = std::chrono::steady_clock::now();
    for (uint8_t part = 1; part <= 3; ++part) {
        EXPECT_EQ(tunnel->sendMsg(bufferOf(std::vector<uint8_t>(3000, part)), nullptr), 3000u);
    }
    tunnel->cancel();
    boost::asio::steady_timer hold(io, 1500ms);
    hold.async_wait([](const boost::system::error_code&) {});
    io.run_for(2000ms);
    const double refilled =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count() * 10.24;
    // Paid for, the 9000 bytes held would have taken most of what came in meanwhile.
    EXPECT_GE(static_cast<double>(budget->available()), refilled * 0.9) << "of " << refilled;
    EXPECT_TRUE(flow->sentTotals.empty());
    tunnel->close();
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamUnderLimit,
                         ::testing::Values(StreamCase{"relayTcp", false}, StreamCase{"vless", true}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// The start document decides whether the tunnels are limited at all: the app's start carries no
// total rate limit, and its flows must not be paid from the engine's buckets (which the start
// still sets to the profile's default); a start that asks for a limit is held to it.
struct StartLimitCase {
    const char* name;
    const char* clientKeys; // rate-limit keys of the start's "client" object
    bool held;
};

class StartLimit : public RateLimitedTunnels, public ::testing::WithParamInterface<StartLimitCase> {
protected:
    class NoSections : public kvproxy::StartSectionReaders {
    public:
        void parseRedirect(const std::string&) override {}
        void parseMultiNetLink(const std::string&) override {}
        void parseMultiLink(const std::string&) override {}
        void parseMultiAreaLinks(const std::string&) override {}
    };

    static void start(const std::string& clientKeys)
    {
        const std::string text = R"({"server":{"address":"127.0.0.1","port":443},"client":{"username":"player",)"
                                 R"("password":"pw","sn":"SN-1","mode":0,"client_type":3)" +
                                 clientKeys + R"(},"gameinfo":{"game_id":5}})";
        NoSections sections;
        kvproxy::StartIdentity identity;
        ASSERT_TRUE(kvproxy::parseStartConfig(text, sections, identity));
    }

    // What the buckets can have paid since `since` (bytes), the tighter direction; unbounded
    // when neither direction has a bucket.
    static double paidSince(std::chrono::steady_clock::time_point since)
    {
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
        double bound = std::numeric_limits<double>::infinity();
        RateLimiterManager* manager = Singleton<RateLimiterManager>::instance();
        for (const auto& bucket : {manager->upload(), manager->download()}) {
            if (bucket) {
                bound = std::min(bound, bucket->rate() * ms);
            }
        }
        return bound;
    }
};

TEST_P(StartLimit, AStreamIsHeldOnlyWhenTheStartAsksForATotalLimit)
{
    const StartLimitCase& c = GetParam();
    start(c.clientKeys);
    if (!c.held) {
        // Whatever the buckets hold, nothing of this start is paid from them: make them all but shut.
        Singleton<RateLimiterManager>::instance()->setLimit(1, 1);
    }
    TcpEchoServer target;
    kvproxy::EndPointAdapter endpoint(0x7F000001, target.port(), 6, "tunnel", 0, 0);
    auto tunnel = std::make_shared<kvproxy::TunnelTcp>(kvproxy::OptionInfo(), endpoint, kSessionId, token(),
                                                       kvproxy::DirectSocketSettings{});
    flow->output = tunnel;
    tunnel->setSession(flow);
    tunnel->open(io, {boost::asio::ip::address_v4::loopback(), relay.tcpDataPorts[0]});
    ASSERT_TRUE(runUntil(io, [&] { return flow->inputStarts > 0; }));

    // The burst is spent: from here on only what the limit pays for may pass.
    RateLimiterManager* manager = Singleton<RateLimiterManager>::instance();
    for (const auto& bucket : {manager->upload(), manager->download()}) {
        if (bucket) {
            drain(bucket);
        }
    }
    const auto drained = std::chrono::steady_clock::now();

    // 8 MiB unlimited; 1 MiB (about a second at the limit) held.
    const size_t total = c.held ? (1u << 20) : (8u << 20);
    constexpr size_t kChunk = 2048;
    constexpr size_t kInFlight = 512 * 1024;
    size_t offered = 0;
    size_t acknowledged = 0;
    size_t counted = 0;
    auto pump = [&] {
        for (; counted < flow->sentTotals.size(); ++counted) {
            acknowledged += flow->sentTotals[counted];
        }
        while (offered < total && offered - acknowledged < kInFlight) {
            std::vector<uint8_t> chunk(std::min(kChunk, total - offered));
            for (size_t i = 0; i < chunk.size(); ++i) {
                chunk[i] = static_cast<uint8_t>((offered + i) * 7 / 5);
            }
            const size_t taken = tunnel->sendMsg(bufferOf(chunk), nullptr);
            if (taken == 0) {
                break;
            }
            offered += taken;
        }
    };

    if (c.held) {
        // Held: the echo that has come back is no more than the limit paid for since the drain.
        ASSERT_TRUE(runUntil(io, [&] {
            pump();
            return flow->received.size() >= 128 * 1024;
        }));
        const size_t moved = flow->received.size();
        const double paid = paidSince(drained); // read after the bytes were counted: never smaller
        EXPECT_LE(static_cast<double>(moved), paid + 16 * 1024) << "the limit paid for " << paid << " bytes";
    }
    // Every byte comes back, whole and in order.
    ASSERT_TRUE(runUntil(io,
                         [&] {
                             pump();
                             return flow->received.size() >= total;
                         }))
        << flow->received.size() << " of " << total << " bytes came back";
    ASSERT_EQ(flow->received.size(), total);
    for (size_t i = 0; i < total; ++i) {
        if (flow->received[i] != static_cast<uint8_t>(i * 7 / 5)) {
            FAIL() << "byte " << i << " differs";
        }
    }
    tunnel->close();
}

INSTANTIATE_TEST_SUITE_P(
    Documents, StartLimit,
    ::testing::Values(StartLimitCase{"appStartWithoutKeys", "", false},
                      StartLimitCase{"bothZero", R"(,"total_up_rate_limit":0,"total_down_rate_limit":0)", false},
                      StartLimitCase{"up1000", R"(,"total_up_rate_limit":1000)", true},
                      StartLimitCase{"downOnly1000", R"(,"total_up_rate_limit":0,"total_down_rate_limit":1000)", true}),
    [](const ::testing::TestParamInfo<StartLimitCase>& info) { return info.param.name; });

} // namespace
} // namespace kvtest
