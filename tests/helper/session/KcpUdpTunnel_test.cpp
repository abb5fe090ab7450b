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

// One flow of kMessages messages through a tunnel in KCP mode, `dup` copies of every segment on
// both sides, the hop impairing both directions.
KcpRun runFlow(const ImpairSettings& impair, uint8_t dup)
{
    kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance();
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_fixedDup = dup;
    TestRelayOptions options;
    options.switches = {"kcp_dup=" + std::to_string(dup)};
    TestRelay relay(options);
    UdpEchoServer target;
    ImpairHop hop(relay.udpDataPorts[0], impair);

    boost::asio::io_context io;
    kvproxy::OptionInfo list;
    list.addOption7(1400);
    list.addOption11(1);
    kvproxy::EndPointAdapter endpoint(0x7F000001, target.port(), 17, "tunnel", 0, 0);
    auto tunnel = std::make_shared<kvproxy::TunnelUdp>(
        list, endpoint, kSessionId, bufferOf(std::vector<uint8_t>(12, 7)), 0, kvproxy::DirectSocketSettings{});
    auto flow = std::make_shared<RecordingSession>();
    flow->output = tunnel;
    tunnel->setSession(flow);
    tunnel->open(io, {boost::asio::ip::address_v4::loopback(), hop.port()});

    KcpRun run;
    run.registered = runUntil(io, [&] { return flow->inputStarts > 0; }) && tunnel->kcpClient();
    if (!run.registered) {
        tunnel->close();
        return run;
    }
    for (size_t i = 0; i < kMessages; ++i) {
        EXPECT_GT(tunnel->sendMsg(bufferOf(message(i)), nullptr), 0u);
    }
    runUntil(io, [&] { return flow->deliveries.size() >= kMessages; });
    for (const auto& delivery : flow->deliveries) {
        run.received.push_back(delivery.bytes);
    }
    auto& client = static_cast<kvproxy::KcpUdpClient&>(*tunnel->kcpClient());
    run.dupSeen = client.getDup();
    run.dropped = hop.counter("up_dropped") + hop.counter("down_dropped");
    tunnel->close();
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

} // namespace
} // namespace kvtest
