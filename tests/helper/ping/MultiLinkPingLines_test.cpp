// The ping lines of a multi-link game: its tunnel line measures one of the relay's UDP data ports
// with kind 5 probes on a socket of its own instead of going through the hub, and its replies
// count in the delay reports like any other line's; with "ping_full_link" on it goes through the
// tunnel again.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include "client/IntermediaryBase.h"
#include "helper/session/SessionPeers.h"
#include "ping/SessionPingProxyManager.h"
#include "session/LocalControlSession.h"
#include "session/RelayTunnels.h"

namespace kvtest {
namespace {

// Lines through the hub: only the local one is expected here.
class LocalOnlyHub : public kvproxy::IntermediaryBase {
public:
    void onTunMessage(uint32_t, kvproxy::BufferPtr&, uint32_t) override {}
    std::shared_ptr<kvproxy::OutputTransportBase> onDataMessage(kvproxy::EndPointAdapter& remote,
                                                                kvproxy::EndPointAdapter& local, uint32_t) override
    {
        ++asked[remote.divertType()];
        return remote.divertType() == "local" ? direct->createUdpSession(remote, local) : nullptr;
    }
    std::shared_ptr<kvproxy::ControlBase> direct;
    std::map<std::string, int> asked;
};

TEST(MultiLinkPingLines, TheTunnelLineProbesADataPortOfItsOwn)
{
    configureClient();
    auto* config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
    config->getGameConfig(2).m_serverNodes.emplace_back(); // one multi-link path
    TestRelayOptions options = relayOptions();
    options.pingPorts = 1;
    TestRelay relay(options);
    kvproxy::ControlSettings settings = relaySettings(relay, std::make_shared<kvproxy::RelayTunnels>());
    settings.pingPort = relay.pingPorts[0];
    settings.pingPorts = {relay.pingPorts[0]};
    kvproxy::installControlSettings(settings);

    auto io = std::make_shared<boost::asio::io_context>();
    ReportRecorder recorder;
    auto hub = std::make_shared<LocalOnlyHub>();
    hub->direct = std::make_shared<kvproxy::LocalControlSession>(io);
    auto session = std::make_shared<kvproxy::ControlSession>(&recorder, io, 2, 0);
    session->setIntermediary(hub);
    session->start("127.0.0.1", {});
    ASSERT_TRUE(runUntil(*io, [&] { return session->state() == kvproxy::ControlSession::kOnline; }));
    ASSERT_TRUE(runUntil(*io, [&] { return recorder.count("ADDITIONAL_NODE_UPLOAD") >= 8; }));

    EXPECT_EQ(hub->asked["tunnel"], 0) << "the tunnel line did not go through the hub";
    EXPECT_GE(relay.counter("udp_probes"), 6) << "kind 5 probes reached a data port";
    rapidjson::Document last;
    last.Parse(recorder.reports.back().message.c_str());
    ASSERT_TRUE(last.IsObject());
    // Answered probes are delays, not losses: none is lost on a quiet machine, and only an answer a
    // slow machine reads after its step ended may be.
    EXPECT_LT(last["data"]["tunnel"]["pack_loss"]["loss_times"].GetInt(),
              last["data"]["tunnel"]["ping_times"].GetInt() / 2);
    EXPECT_GE(last["data"]["tunnel"]["delay"]["value"].GetInt(), -1);

    stopAndExpectFreed(session, *io);
    kvproxy::installControlSettings(kvproxy::ControlSettings());
}

} // namespace
} // namespace kvtest
