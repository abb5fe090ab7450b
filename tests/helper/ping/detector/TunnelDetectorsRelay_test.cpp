// The tunnel detectors over real relay tunnels: a control session logged in to the test relay
// (tests/relay, which answers the ICMP echoes of an ICMP tunnel itself), its UDP data ports reached
// through the impairing hop, so the round trip gains a known delay or loses what the hop drops.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <rapidjson/document.h>

#include "helper/ping/HopTunnels.h"
#include "helper/session/SessionPeers.h"
#include "ping/detector/GameDetectionDstConnectivity.h"
#include "ping/detector/ProbeFlow.h"
#include "ping/detector/TunnelPingDetector.h"

namespace kvtest {
namespace {

using kvproxy::EndPointAdapter;

class TunnelDetectorsRelayTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (session) {
            stopAndExpectFreed(session, *io);
        }
        kvproxy::installControlSettings(kvproxy::ControlSettings());
    }

    void goOnline(const ImpairSettings& impair)
    {
        configureClient();
        relay = std::make_unique<TestRelay>(relayOptions());
        auto tunnels = std::make_shared<HopTunnels>();
        tunnels->addHops(relay->udpDataPorts, impair);
        kvproxy::installControlSettings(relaySettings(*relay, tunnels));
        session = std::make_shared<kvproxy::ControlSession>(&recorder, io, 2, 0);
        session->start("127.0.0.1", {});
        ASSERT_TRUE(runUntil(*io, [&] { return session->state() == kvproxy::ControlSession::kOnline; }));
    }

    // Joins `input` to a new ICMP tunnel of the session towards `target`.
    std::shared_ptr<kvproxy::FlowSession> open(const std::shared_ptr<kvproxy::InputTransportBase>& input,
                                               const std::shared_ptr<EndPointAdapter>& target)
    {
        EndPointAdapter remote(*target);
        remote.setGameId(2);
        EndPointAdapter local = kvproxy::probeSource(remote);
        return kvproxy::openProbeFlow(io, input, session->createIcmpSession(remote, local), target->divertType());
    }

    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    ReportRecorder recorder;
    std::unique_ptr<TestRelay> relay;
    std::shared_ptr<kvproxy::ControlSession> session;
};

TEST_F(TunnelDetectorsRelayTest, TheRoundTripOfTheTunnelPath)
{
    ImpairSettings impair;
    impair.delayMs = 40; // each way
    goOnline(impair);
    auto target = kvproxy::probeTarget("198.51.100.7", "tunnel");
    auto point = std::make_shared<kvproxy::TunnelDetectionPoint>(target);
    point->init(io, 300, "", 0, "");
    auto exitTarget = kvproxy::probeTarget(kvproxy::ExitDelayDetector::kAddress, "tunnel");
    auto exit = std::make_shared<kvproxy::ExitDelayDetector>(exitTarget);
    exit->init(io, 300, "", 0, "");
    auto pointFlow = open(point, target);
    auto exitFlow = open(exit, exitTarget);
    ASSERT_TRUE(pointFlow && exitFlow);
    const auto sending = std::chrono::steady_clock::now();
    point->uploadUdp(nullptr, target);
    exit->uploadUdp(nullptr, exitTarget);
    ASSERT_TRUE(runUntil(
        *io, [&] { return point->accounting().delays().size() >= 4 && exit->accounting().delays().size() >= 4; }));
    // No round trip can be longer than the test waited for it (how short it is on a quiet machine is
    // kvrelaybench's TunnelDetectorRoundTrip).
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sending);
    for (const auto* accounting : {&point->accounting(), &exit->accounting()}) {
        EXPECT_GE(accounting->summary().minDelay, 80) << "both ways through the hop";
        EXPECT_LE(accounting->summary().maxDelay, waited.count());
    }
    rapidjson::Document statistics;
    statistics.Parse(point->getStatistics().c_str());
    EXPECT_STREQ(statistics["ping_ip"].GetString(), "198.51.100.7");
    EXPECT_GE(statistics["delay_middle"].GetInt(), 80);
    point->stop();
    exit->stop();
    pointFlow->release();
    exitFlow->release();
}

TEST_F(TunnelDetectorsRelayTest, WhatTheHopDropsIsCountedLost)
{
    ImpairSettings impair;
    impair.dropEveryUp = 3; // a third of what goes up, registrations included
    goOnline(impair);
    auto target = kvproxy::probeTarget("198.51.100.8", "tunnel");
    auto point = std::make_shared<kvproxy::TunnelDetectionPoint>(target);
    point->init(io, 100, "", 0, "");
    auto flow = open(point, target);
    ASSERT_TRUE(flow);
    point->uploadUdp(nullptr, target);
    ASSERT_TRUE(runUntil(*io, [&] { return point->accounting().summary().sent >= 16; }));
    const kvproxy::PingSummary summary = point->accounting().summary();
    EXPECT_GE(summary.lost, 3u);
    // An answer within its own interval is no loss; a later one (a slow machine's) may be.
    const auto& delays = point->accounting().delays();
    const auto onTime =
        static_cast<uint32_t>(std::count_if(delays.begin(), delays.end(), [](uint32_t d) { return d < 100; }));
    EXPECT_LE(summary.lost + onTime, summary.sent);
    EXPECT_GE(delays.size(), 7u);
    point->stop();
    flow->release();
}

TEST_F(TunnelDetectorsRelayTest, AnAddressAnswersThroughTheTunnel)
{
    goOnline({});
    auto target = kvproxy::probeTarget("198.51.100.9", "tunnel");
    auto probe = std::make_shared<kvproxy::GameDetectionDstConnectivity>();
    auto flow = open(probe, target);
    ASSERT_TRUE(flow);
    std::vector<std::pair<bool, std::string>> answers;
    probe->start(target, [&](bool reached, const std::string& address) { answers.emplace_back(reached, address); });
    ASSERT_TRUE(runUntil(*io, [&] { return !answers.empty(); }));
    EXPECT_EQ(answers[0], std::make_pair(true, std::string("198.51.100.9")));
    probe->close();
    flow->release();
}

} // namespace
} // namespace kvtest
