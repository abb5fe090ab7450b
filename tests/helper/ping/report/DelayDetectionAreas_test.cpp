// Area switching of the delay detection manager over real relays: the game's "tunnel" area and
// the area "hk" are two test relays, hk's data port behind the impairing hop (its delay rises by
// the hop's). When the game's flows move to hk the manager measures hk's detection point and exit
// node through hk's relay under the next index, and the statistics document shows both areas'
// figures apart.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "client/IntermediaryBase.h"
#include "helper/ping/HopTunnels.h"
#include "helper/session/SessionPeers.h"
#include "ping/report/DelayDetectionManager.h"

namespace kvtest {
namespace {

using kvproxy::EndPointAdapter;

// The game's hub: the control session of the flow's area.
class AreaHub : public kvproxy::IntermediaryBase {
public:
    void onTunMessage(uint32_t, kvproxy::BufferPtr&, uint32_t) override {}
    std::shared_ptr<kvproxy::OutputTransportBase> onDataMessage(EndPointAdapter& remote, EndPointAdapter& local,
                                                                uint32_t) override
    {
        auto area = sessions.find(remote.divertType());
        auto control = area != sessions.end() ? area->second : sessions["tunnel"];
        return control && remote.transportProtocol() == 1 ? control->createIcmpSession(remote, local) : nullptr;
    }
    std::map<std::string, std::shared_ptr<kvproxy::ControlSession>> sessions;
};

TEST(DelayDetectionAreas, TheSlowerAreaIsMeasuredUnderItsOwnIndex)
{
    configureClient();
    auto* config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
    config->m_selectZoneFlag = "sg";
    config->m_serverAddress = "127.0.0.1";
    TestRelay fast(relayOptions());
    TestRelayOptions slowOptions = relayOptions();
    TestRelay slow(slowOptions);
    auto tunnels = std::make_shared<HopTunnels>();
    ImpairSettings impair;
    impair.delayMs = 60;
    tunnels->addHops(slow.udpDataPorts, impair);
    // Each session takes the settings installed when it is made: its relay's control ports.
    kvproxy::ControlSettings settings = relaySettings(fast, tunnels);
    kvproxy::installControlSettings(settings);

    auto io = std::make_shared<boost::asio::io_context>();
    ReportRecorder recorder;
    auto hub = std::make_shared<AreaHub>();
    hub->sessions["tunnel"] = std::make_shared<kvproxy::ControlSession>(&recorder, io, 2, 0);
    hub->sessions["tunnel"]->start("127.0.0.1", {});
    kvproxy::ControlSettings hkSettings = settings;
    hkSettings.controlPorts = slow.controlPorts;
    kvproxy::installControlSettings(hkSettings);
    hub->sessions["hk"] = std::make_shared<kvproxy::ControlSession>(&recorder, io, 2, 0);
    hub->sessions["hk"]->start("127.0.0.1", {});
    ASSERT_TRUE(runUntil(*io, [&] {
        return hub->sessions["tunnel"]->state() == kvproxy::ControlSession::kOnline &&
               hub->sessions["hk"]->state() == kvproxy::ControlSession::kOnline;
    }));

    kvproxy::DelayDetectionManager manager;
    kvproxy::DelayDetectionManager::Timing timing;
    timing.runDelay = std::chrono::milliseconds(1);
    manager.setTiming(timing);
    manager.setGatewaySource([] { return std::string(); });
    ASSERT_TRUE(manager.initConfig(R"({"delay_detection":{"enable":true,"interval":1600,)"
                                   R"("area":[{"tag":"sg","detection_ip":["198.51.100.7"]},)"
                                   R"({"tag":"hk","detection_ip":["198.51.100.8"]}]}})"));
    ASSERT_TRUE(manager.start(io, hub));
    // The tunnel detection point of the current area has had an answer.
    auto pointAnswered = [&] {
        const auto& point = manager.tunnelDetectionPoint().detector;
        return point && point->getStatistics().find("\"delay_min\":-1") == std::string::npos;
    };
    ASSERT_TRUE(runUntil(*io, pointAnswered));
    EXPECT_EQ(manager.areaDetectionIp(), "198.51.100.7");
    // sg's echoes went through sg's relay, none through hk's.
    EXPECT_GE(fast.counter("icmp_echoes"), 1);
    EXPECT_EQ(slow.counter("icmp_echoes"), 0);

    // The game's flows now go through hk.
    ASSERT_TRUE(manager.checkArea("hk"));
    manager.switchArea("hk", EndPointAdapter(0x0A000001, 27015, 17, "hk", 0, 0));
    EXPECT_EQ(manager.currentArea(), "hk");
    EXPECT_EQ(manager.areaDetectionIp(), "198.51.100.8");
    ASSERT_TRUE(runUntil(*io, pointAnswered));

    const nlohmann::json document = nlohmann::json::parse(manager.stop())["client_delay"][0];
    const nlohmann::json& points = document["tunnel"]["detection_point"];
    ASSERT_EQ(points.size(), 2u) << document.dump();
    EXPECT_EQ(points[0]["index"], 0);
    EXPECT_EQ(points[0]["area"], "sg");
    EXPECT_EQ(points[0]["ping_ip"], "198.51.100.7");
    EXPECT_EQ(points[1]["index"], 1);
    EXPECT_EQ(points[1]["area"], "hk");
    EXPECT_GE(points[1]["delay_min"].get<int>(), 120) << "hk's relay is behind the hop both ways";
    ASSERT_EQ(document["tunnel"]["exit_node"].size(), 2u) << "the exit node was measured in both areas";
    EXPECT_EQ(document["tunnel"]["exit_node"][1]["area"], "hk");

    for (auto& [name, session] : hub->sessions) {
        stopAndExpectFreed(session, *io);
    }
    kvproxy::installControlSettings(kvproxy::ControlSettings());
}

} // namespace
} // namespace kvtest
