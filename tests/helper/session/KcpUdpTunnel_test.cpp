// The UDP relay tunnel in KCP mode against the test relay's KCP peer (tests/relay/kcp_peer.py,
// written apart from our core), through the impairing hop: registration on the raw socket, then
// every datagram of the flow one KCP message behind the per-datagram header. Under loss,
// reordering and duplication the messages arrive whole and in order both ways, and the count of
// copies the configuration fixes is the one our conversation runs with.
#include <gtest/gtest.h>

#include "common/ClientConfigure.h"
#include "helper/session/RecordingSession.h"
#include "session/KcpUdpClient.h"
#include "session/RelayDatagramTunnel.h"
#include "support/EchoServers.h"
#include "support/ImpairHop.h"
#include "support/TestRelay.h"

namespace kvtest {
namespace {

constexpr uint32_t kSessionId = 0x0BADCAFE;
constexpr size_t kMessages = 60;

std::vector<uint8_t> message(size_t i)
{
    std::vector<uint8_t> payload(200 + i * 97 % 3000);
    for (size_t k = 0; k < payload.size(); ++k) {
        payload[k] = static_cast<uint8_t>(i * 13 + k);
    }
    return payload;
}

struct KcpRun {
    bool registered = false;
    std::vector<std::vector<uint8_t>> received;
    uint8_t dupSeen = 0;
    int64_t dropped = 0;
};

// A TunnelUdp in KCP mode through the impairing hop to the relay's KCP peer and a UDP echo
// target behind it, `dup` copies of every segment on both sides.
struct KcpTunnelRig {
    KcpTunnelRig(const ImpairSettings& impair, uint8_t dup) : relay(optionsFor(dup)), hop(relay.udpDataPorts[0], impair)
    {
        kvproxy::OptionInfo list;
        list.addOption7(1400);
        list.addOption11(1);
        kvproxy::EndPointAdapter endpoint(0x7F000001, target.port(), 17, "tunnel", 0, 0);
        tunnel = std::make_shared<kvproxy::TunnelUdp>(list, endpoint, kSessionId, bufferOf(std::vector<uint8_t>(12, 7)),
                                                      0, kvproxy::DirectSocketSettings{});
        flow->output = tunnel;
        tunnel->setSession(flow);
        tunnel->open(io, {boost::asio::ip::address_v4::loopback(), hop.port()});
        registered = runUntil(io, [&] { return flow->inputStarts > 0; }) && tunnel->kcpClient();
    }
    ~KcpTunnelRig() { tunnel->close(); }

    static TestRelayOptions optionsFor(uint8_t dup)
    {
        kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance();
        kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_fixedDup = dup;
        TestRelayOptions options;
        options.switches = {"kcp_dup=" + std::to_string(dup)};
        return options;
    }
    kvproxy::KcpUdpClient& client() { return static_cast<kvproxy::KcpUdpClient&>(*tunnel->kcpClient()); }
    int64_t dropped() { return hop.counter("up_dropped") + hop.counter("down_dropped"); }
    int64_t upDropped() { return hop.counter("up_dropped"); }

    TestRelay relay;
    UdpEchoServer target;
    ImpairHop hop;
    boost::asio::io_context io;
    std::shared_ptr<kvproxy::TunnelUdp> tunnel;
    std::shared_ptr<RecordingSession> flow = std::make_shared<RecordingSession>();
    bool registered = false;
};

// One flow of kMessages messages, all sent at once.
KcpRun runFlow(const ImpairSettings& impair, uint8_t dup)
{
    KcpTunnelRig rig(impair, dup);
    KcpRun run;
    run.registered = rig.registered;
    if (!run.registered) {
        return run;
    }
    for (size_t i = 0; i < kMessages; ++i) {
        EXPECT_GT(rig.tunnel->sendMsg(bufferOf(message(i)), nullptr), 0u);
    }
    runUntil(rig.io, [&] { return rig.flow->deliveries.size() >= kMessages; });
    for (const auto& delivery : rig.flow->deliveries) {
        run.received.push_back(delivery.bytes);
    }
    run.dupSeen = rig.client().getDup();
    run.dropped = rig.dropped();
    return run;
}

struct KcpCase {
    const char* name;
    ImpairSettings impair;
    uint8_t dup;
};

class KcpUdpTunnel : public ::testing::TestWithParam<KcpCase> {};

TEST_P(KcpUdpTunnel, MessagesArriveWholeAndInOrder)
{
    const KcpCase& c = GetParam();
    const KcpRun run = runFlow(c.impair, c.dup);
    ASSERT_TRUE(run.registered);
    ASSERT_EQ(run.received.size(), kMessages);
    for (size_t i = 0; i < kMessages; ++i) {
        EXPECT_TRUE(run.received[i] == message(i)) << "message " << i << " of " << run.received[i].size() << " bytes";
    }
    EXPECT_EQ(run.dupSeen, c.dup);
    if (c.impair.loss > 0) {
        EXPECT_GT(run.dropped, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KcpUdpTunnel,
                         ::testing::Values(KcpCase{"clean", {}, 1}, KcpCase{"loss_10_percent", {0.1, 0, 0, 0, 0, 3}, 1},
                                           KcpCase{"loss_reorder_duplicate_dup2", {0.1, 0, 0, 0.05, 0.05, 4}, 2}),
                         [](const ::testing::TestParamInfo<KcpCase>& info) { return std::string(info.param.name); });

struct PingPongRun {
    size_t answered = 0;
    uint32_t timeoutResends = 0;
    int64_t dropped = 0;
};

// Messages of one segment each, the next sent once the echo of the last came back, so a segment
// lost on its way to the relay has no later one behind it to trigger a fast resend: only its
// timer resends it, and the conversation's timeout resends count the losses that mattered.
PingPongRun pingPong(uint8_t dup, size_t messages)
{
    ImpairSettings pattern;
    // Every 9th datagram toward the relay (11%); no random source. An odd period, so the losses
    // do not all fall on one kind when the flow alternates segment and acknowledgement.
    pattern.dropEveryUp = 9;
    KcpTunnelRig rig(pattern, dup);
    PingPongRun run;
    EXPECT_TRUE(rig.registered);
    if (!rig.registered) {
        return run;
    }
    for (size_t i = 0; i < messages; ++i) {
        const std::vector<uint8_t> payload(100, static_cast<uint8_t>(i));
        rig.tunnel->sendMsg(bufferOf(payload), nullptr);
        if (!runUntil(rig.io, [&] { return rig.flow->deliveries.size() > i; })) {
            break;
        }
        EXPECT_TRUE(rig.flow->deliveries[i].bytes == payload) << "message " << i;
        run.answered = i + 1;
    }
    run.timeoutResends = rig.client().timeoutResends();
    run.dropped = rig.upDropped();
    return run;
}

TEST(KcpUdpTunnelLoss, UnderTenPercentLossDuplicationSavesTheResends)
{
    constexpr size_t kPings = 200;
    const PingPongRun plain = pingPong(1, kPings);
    const PingPongRun doubled = pingPong(2, kPings);
    ASSERT_EQ(plain.answered, kPings);
    ASSERT_EQ(doubled.answered, kPings);
    // Each ping sends about two datagrams toward the relay (our segment, our acknowledgement of
    // the echo); every ninth is lost, and those that carried our segment are ours to resend.
    EXPECT_GT(plain.dropped, static_cast<int64_t>(kPings / 6));
    EXPECT_GE(plain.timeoutResends, kPings / 20);
    // Sent twice in datagrams of their own, no segment or acknowledgement is lost to the pattern:
    // what is left are resends of a late answer on a loaded machine (both runs have those).
    EXPECT_GT(doubled.dropped, static_cast<int64_t>(kPings / 6));
    EXPECT_LT(doubled.timeoutResends * 2, plain.timeoutResends)
        << "plain " << plain.timeoutResends << ", doubled " << doubled.timeoutResends;
}

} // namespace
} // namespace kvtest
