/*
 * Checks how a ControlSessionManager picks the object that serves a flow and how it passes
 * requests on. The tests register RecordingControl objects under names, call the manager, then
 * read back the transport's maker, the flow's divert type or the objects' counters. A table of
 * cases drives the choice for TCP, UDP and ICMP flows, including objects that refuse. Two plain
 * tests cover requests sent to the registered objects, the state after a stop, and the hub handed
 * to the tunnel object.
 */
#include "session/ControlSessionManager.h"

#include <gtest/gtest.h>

#include "common/ClientConfigure.h"
#include "helper/client/EnginePeers.h"

namespace kvproxy {
namespace {

using kvtest::RecordingControl;

struct FlowCase {
    const char* name;
    std::vector<std::string> objects; // names in the manager; "-name" makes no transports
    // Selects the call under test: 6 takes the TCP one, 17 the UDP one, and other values, such as
    // 1, the ICMP one.
    uint8_t protocol;
    const char* divertType;
    const char* servedBy;    // "" for none
    const char* divertAfter; // the destination's divert type afterwards
};

class ControlSessionManagerFlow : public ::testing::TestWithParam<FlowCase> {};

TEST_P(ControlSessionManagerFlow, NamedObjectThenFallbacks)
{
    const FlowCase& c = GetParam();
    auto io = std::make_shared<boost::asio::io_context>();
    ControlSessionManager manager(3);
    // Taken by copy because the mark is cut off below: "-cn2" is registered as "cn2" with
    // makesTransports false.
    for (std::string name : c.objects) {
        const bool refuses = name[0] == '-';
        if (refuses) {
            name = name.substr(1);
        }
        auto control = std::make_shared<RecordingControl>(name, nullptr, io, 3, 0);
        control->makesTransports = !refuses;
        manager.addControlSession(name, control);
    }
    // The manager may rewrite this object's divert type while it falls back, so the type is
    // checked only after the create call.
    EndPointAdapter destination(0xC6336407, 443, c.protocol, c.divertType, 0, 0);
    EndPointAdapter source(0x0A0A0A02, 50000, c.protocol, "", 0, 0);
    std::shared_ptr<OutputTransportBase> transport;
    switch (c.protocol) {
    case 6:
        transport = manager.createTcpSession(destination, source);
        break;
    case 17:
        transport = manager.createUdpSession(destination, source);
        break;
    default:
        transport = manager.createIcmpSession(destination, source);
    }
    // A null transport stays null through the cast and compares as "", which is how a row says
    // that nobody served the flow.
    auto named = std::dynamic_pointer_cast<kvtest::NamedTransport>(transport);
    EXPECT_EQ(named ? named->maker : std::string(), c.servedBy);
    // In the table a TCP flow of type "eu" ends as "tunnel" even when both objects refuse, while a
    // UDP flow of type "eu" served by "local" keeps "eu".
    EXPECT_EQ(destination.divertType(), c.divertAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Fallbacks, ControlSessionManagerFlow,
    ::testing::Values(
        FlowCase{"named", {"cn2", "local", "tunnel"}, 6, "cn2", "cn2", "cn2"},
        FlowCase{"tcpCdnBecomesLocal", {"local", "tunnel"}, 6, "cdn", "local", "local"},
        FlowCase{"udpCdnKeepsItsTypeAndGoesToTunnel", {"local", "tunnel"}, 17, "cdn", "tunnel", "cdn"},
        FlowCase{"tcpCn2DownloadGoesLocal", {"local", "tunnel"}, 6, "cn2_download", "local", "cn2_download"},
        FlowCase{"udpCn2DownloadGoesLocal", {"local", "tunnel"}, 17, "cn2_download", "local", "cn2_download"},
        FlowCase{"icmpCn2DownloadGoesTunnel", {"local", "tunnel"}, 1, "cn2_download", "tunnel", "cn2_download"},
        FlowCase{"tcpUnknownGoesTunnel", {"local", "tunnel"}, 6, "eu", "tunnel", "tunnel"},
        // No "tunnel": the first object in name order that makes one.
        FlowCase{"walkInNameOrder", {"local", "cn2"}, 6, "eu", "cn2", "cn2"},
        FlowCase{"walkSkipsRefusers", {"-cn2", "local"}, 17, "eu", "local", "eu"},
        FlowCase{"namedRefusesThenTunnel", {"-cn2", "tunnel"}, 6, "cn2", "tunnel", "tunnel"},
        FlowCase{"emptyManager", {}, 6, "tunnel", "", "tunnel"},
        FlowCase{"nobodyMakesOne", {"-local", "-tunnel"}, 6, "eu", "", "tunnel"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControlSessionManager, RequestsReachEveryObjectAndTunnelTwice)
{
    auto io = std::make_shared<boost::asio::io_context>();
    ControlSessionManager manager(3);
    auto tunnel = std::make_shared<RecordingControl>("tunnel", nullptr, io, 3, 0);
    auto local = std::make_shared<RecordingControl>("local", nullptr, io, 3, 0);
    manager.addControlSession("tunnel", tunnel);
    manager.addControlSession("local", local);
    manager.addControlSession("local", nullptr); // ignored: "local" stays
    manager.pause();
    manager.resume();
    // The tunnel object is reached twice by one pause and one resume, the others once, so its
    // handlers must bear being repeated.
    EXPECT_EQ(tunnel->pauses, 2);
    EXPECT_EQ(local->pauses, 1);
    EXPECT_EQ(tunnel->resumes, 2);
    // A network change is not doubled for the tunnel object, and tunConnected goes to that object
    // alone.
    manager.networkChanged(true);
    BufferPtr buffer(new BufferAllocatedType(16, 0));
    manager.tunConnected(buffer);
    EXPECT_EQ(tunnel->tunEvents, (std::vector<std::string>{"mobile", "connected"}));
    EXPECT_EQ(local->tunEvents, (std::vector<std::string>{"mobile"}));
    // Stopping also empties the manager; the pointers held here keep the objects alive so that
    // their counters can still be read.
    manager.stop();
    EXPECT_EQ(tunnel->stops + local->stops, 2);
    EXPECT_EQ(manager.size(), 0u);
    // Started after the stop, so the one error expected comes from tunReceive finding no tunnel
    // object.
    kvtest::LogCapture capture(FarloLog::Debug);
    manager.tunReceive(buffer);
    EXPECT_EQ(kvtest::linesAt(capture, "error"),
              (std::vector<std::string>{"tunReceive failed, tunnel type is nullptr"}));
}

TEST(ControlSessionManager, HubGoesToTheTunnelObject)
{
    auto io = std::make_shared<boost::asio::io_context>();
    ControlSessionManager manager(3);
    auto tunnel = std::make_shared<RecordingControl>("tunnel", nullptr, io, 3, 0);
    manager.addControlSession("tunnel", tunnel);
    // Only the hub's identity matters here, so both callbacks do nothing.
    class NullHub : public IntermediaryBase {
        void onTunMessage(uint32_t, BufferPtr&, uint32_t) override {}
        std::shared_ptr<OutputTransportBase> onDataMessage(EndPointAdapter&, EndPointAdapter&, uint32_t) override
        {
            return nullptr;
        }
    };
    auto hub = std::make_shared<NullHub>();
    manager.setIntermediary(hub);
    EXPECT_EQ(tunnel->hub(), hub);
    EXPECT_EQ(manager.intermediary(), hub);
}

} // namespace
} // namespace kvproxy
