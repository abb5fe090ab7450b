// Packet duplication that follows measured loss: a logged-in relay session's ping lines run
// through the impairing hop, which drops every 20th datagram on its way to the relay (5 %); the
// loss the lines report to the app, sent back as the app does in a "dup" operation through the
// engine's operations entry, turns the game's KCP duplication on by the profile's rules.
#include <gtest/gtest.h>

#include "client/GameOperations.h"
#include "helper/ping/PingLineHub.h"
#include "ping/ProbeProfileRules.h"
#include "ping/ProcessingHandlerManager.h"
#include "ping/SessionPingProxyManager.h"
#include "session/LocalControlSession.h"
#include "session/RelayTunnels.h"
#include "support/ImpairHop.h"

namespace kvtest {
namespace {

TEST(DupFromMeasuredLoss, FivePercentLossOnThePathTurnsDuplicationOn)
{
    configureClient();
    auto* config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
    config->m_enableKcp = true;
    kvproxy::ProbeProfileRules().setDupRules({kvproxy::DupRuler{50.0F, 20.0F, 3}, kvproxy::DupRuler{30.0F, 2.0F, 2}});

    TestRelayOptions options = relayOptions();
    options.pingPorts = 1;
    TestRelay relay(options);
    ImpairSettings impair;
    impair.dropEveryUp = 20;
    ImpairHop hop(relay.pingPorts[0], impair);
    kvproxy::ControlSettings settings = relaySettings(relay, std::make_shared<kvproxy::RelayTunnels>());
    // Both lines reach the relay's responder through the hop: the local line straight, the tunnel
    // line from the relay (which sends a tunnel datagram for a port not its own on to it).
    settings.pingPort = hop.port();
    settings.pingPorts = {hop.port()};
    kvproxy::installControlSettings(settings);

    auto io = std::make_shared<boost::asio::io_context>();
    ReportRecorder recorder;
    auto hub = std::make_shared<PingLineHub>();
    auto session = std::make_shared<kvproxy::ControlSession>(&recorder, io, 2, 0);
    hub->relay = session;
    hub->direct = std::make_shared<kvproxy::LocalControlSession>(io);
    session->setIntermediary(hub);
    session->start("127.0.0.1", {});
    ASSERT_TRUE(runUntil(*io, [&] { return session->state() == kvproxy::ControlSession::kOnline; }));

    // Enough steps for the hop to drop a few pings of each line.
    int lossPercent = 0;
    ASSERT_TRUE(runUntil(*io, [&] {
        lossPercent = reportedLossPercent(recorder, 60);
        return lossPercent >= 0;
    }));
    EXPECT_GE(hop.counter("up_dropped"), 4);
    EXPECT_GE(lossPercent, 2) << "the lines measured the hop's loss";
    // About the hop's 5 % on a quiet machine; a slow one may read an answer after its step ended,
    // which counts lost too, but the answered pings are never most of the loss.
    EXPECT_LT(lossPercent, 50);

    // The app sends the measured figures back; the engine's operations entry hands them on.
    EXPECT_EQ(config->getGameConfig(2).m_kcpDup, 1);
    kvproxy::handleGameOperations(R"({"gameId":2,"operations":[{"type":"dup","value":{"delayVariance":1,)"
                                  R"("lostRate":)" +
                                      std::to_string(lossPercent) + "}}]}",
                                  2, nullptr);
    EXPECT_EQ(config->getGameConfig(2).m_kcpDup, lossPercent >= 20 ? 3 : 2) << "loss of " << lossPercent << " %";
    EXPECT_FALSE(config->m_kcpDupRaised) << "a link that loses packets is not stable";

    stopAndExpectFreed(session, *io);
    kvproxy::Singleton<kvproxy::ProcessingHandlerManager>::instance()->clear();
    kvproxy::installControlSettings(kvproxy::ControlSettings());
}

} // namespace
} // namespace kvtest
