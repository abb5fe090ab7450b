// A logged-in control session's measurements against the test relay (tests/relay, written apart
// from our codecs): the path-MTU detection over a UDP tunnel, whose size the later tunnels
// announce, and the two ping lines, whose delay reports reach the engine client as
// "ADDITIONAL_NODE_UPLOAD" events; a line that loses its pings moves to the next ping port.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include "client/IntermediaryBase.h"
#include "helper/session/RecordingSession.h"
#include "helper/session/SessionPeers.h"
#include "ping/SessionPingProxyManager.h"
#include "session/DatagramHeader.h"
#include "session/LocalControlSession.h"
#include "session/RelayTunnels.h"

namespace kvtest {

namespace {

using kvproxy::ControlSession;
using kvproxy::EndPointAdapter;

// The hub as the ping lines see it: the game's control object by the flow's divert type.
class LineHub : public kvproxy::IntermediaryBase {
public:
    void onTunMessage(uint32_t, kvproxy::BufferPtr&, uint32_t) override {}
    std::shared_ptr<kvproxy::OutputTransportBase> onDataMessage(EndPointAdapter& remote, EndPointAdapter& local,
                                                                uint32_t) override
    {
        std::shared_ptr<kvproxy::ControlBase> control =
            remote.divertType() == "local" ? std::shared_ptr<kvproxy::ControlBase>(direct) : relay.lock();
        return control ? control->createUdpSession(remote, local) : nullptr;
    }

    std::weak_ptr<kvproxy::ControlBase> relay;
    std::shared_ptr<kvproxy::ControlBase> direct;
};

struct DelayReport {
    std::string eventName;
    int localLoss = 0;
    int tunnelLoss = 0;
    int pingTimes = 0;
    std::string ip;
};

class RelayMeasurementsTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (session) {
            stopAndExpectFreed(session, *io);
        }
        kvproxy::installControlSettings(kvproxy::ControlSettings());
    }

    void goOnline(std::vector<std::string> switches)
    {
        configureClient();
        auto* config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
        config->addGameConfig(2);
        config->getGameConfig(2).m_mtu = 1500;
        TestRelayOptions options = relayOptions(std::move(switches));
        options.pingPorts = 3;
        relay = std::make_unique<TestRelay>(std::move(options));
        kvproxy::ControlSettings settings = relaySettings(*relay, std::make_shared<kvproxy::RelayTunnels>());
        // The relay's ping ports in the roles of 9993, 9997 and 9995; the first lines use the last.
        settings.pingPorts = relay->pingPorts;
        settings.pingPort = relay->pingPorts[2];
        kvproxy::installControlSettings(settings);
        session = std::make_shared<ControlSession>(&recorder, io, 2, 0);
        hub->relay = session;
        hub->direct = std::make_shared<kvproxy::LocalControlSession>(io);
        session->setIntermediary(hub);
        session->start("127.0.0.1", {});
        ASSERT_TRUE(waitFor([&] { return session->state() == ControlSession::kOnline; }));
    }

    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = kLoadedWait)
    {
        return runUntil(*io, done, bound);
    }

    std::vector<DelayReport> delayReports() const
    {
        std::vector<DelayReport> reports;
        for (const Report& report : recorder.reports) {
            if (report.name != "ADDITIONAL_NODE_UPLOAD") {
                continue;
            }
            rapidjson::Document document;
            document.Parse(report.message.c_str());
            EXPECT_TRUE(document.IsObject()) << report.message;
            if (!document.IsObject()) {
                continue;
            }
            EXPECT_STREQ(document["type"].GetString(), "network");
            const auto& data = document["data"];
            reports.push_back(DelayReport{document["eventName"].GetString(),
                                          data["local"]["pack_loss"]["loss_times"].GetInt(),
                                          data["tunnel"]["pack_loss"]["loss_times"].GetInt(),
                                          data["tunnel"]["ping_times"].GetInt(), data["local"]["ip"].GetString()});
        }
        return reports;
    }
    size_t countOf(const std::string& eventName) const
    {
        size_t n = 0;
        for (const DelayReport& report : delayReports()) {
            n += report.eventName == eventName ? 1 : 0;
        }
        return n;
    }

    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    ReportRecorder recorder;
    std::unique_ptr<TestRelay> relay;
    std::shared_ptr<LineHub> hub = std::make_shared<LineHub>();
    std::shared_ptr<ControlSession> session;
};

struct MtuCase {
    const char* name;
    size_t pathPayload; // the largest datagram payload the relay's path lets through; 0: any
    uint16_t found;
};

class MtuThroughRelay : public RelayMeasurementsTest, public ::testing::WithParamInterface<MtuCase> {};

TEST_P(MtuThroughRelay, LaterTunnelsAnnounceTheSizeFound)
{
    const MtuCase& c = GetParam();
    const size_t header = kvproxy::relay::datagramHeaderSize(false);
    goOnline({c.pathPayload == 0 ? "path_mtu=0" : "path_mtu=" + std::to_string(c.pathPayload + header)});
    ASSERT_TRUE(waitFor([&] { return session->mtu() != 1500; })) << "no MTU was found";
    EXPECT_EQ(session->mtu(), c.found);
    EXPECT_GE(relay->counter("mtu_probes"), 1);
    // A UDP flow made now registers with the size found.
    EndPointAdapter first(0x7F000001, 5300, 17, "tunnel", 0, 0);
    first.setGameId(2);
    EndPointAdapter second(0x0A000002, 40000, 17, "tunnel", 0, 0);
    auto output = session->createUdpSession(first, second);
    ASSERT_TRUE(output);
    auto flow = std::make_shared<RecordingSession>();
    output->setSession(flow);
    const std::string counter = "udp_registrations_mtu_" + std::to_string(c.found);
    EXPECT_TRUE(waitFor([&] { return relay->counter(counter) >= 1; }));
    output->close();
}

INSTANTIATE_TEST_SUITE_P(Paths, MtuThroughRelay,
                         testing::Values(MtuCase{"open_path", 0, 1400}, MtuCase{"path_of_1000", 1000, 978}),
                         [](const testing::TestParamInfo<MtuCase>& info) { return info.param.name; });

TEST_F(RelayMeasurementsTest, AnsweredPingLinesReportEveryStepAndAnAverageEvery40)
{
    goOnline({});
    const auto manager = session->pingProxy();
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->lineCount(), 2u);
    ASSERT_TRUE(waitFor([&] { return countOf("DELAY_DETECTION_AVERAGE") >= 1; }));
    const std::vector<DelayReport> reports = delayReports();
    size_t currentBefore = 0;
    for (const DelayReport& report : reports) {
        if (report.eventName == "DELAY_DETECTION_AVERAGE") {
            break;
        }
        ++currentBefore;
    }
    EXPECT_EQ(currentBefore, 40u) << "the average comes before the 41st current report";
    const DelayReport& last = reports.back();
    EXPECT_EQ(last.ip, "127.0.0.1");
    EXPECT_GE(last.pingTimes, 40);
    // The first step's pings may leave before the tunnel is registered; none after it is lost on a
    // quiet machine. A slow one may read an answer after its step ended, which is then a loss, and a
    // line that lost two in a row is replaced; answered lines never lose most of their pings.
    EXPECT_LT(last.localLoss, last.pingTimes / 2);
    EXPECT_LT(last.tunnelLoss, last.pingTimes / 2);
    if (last.localLoss + last.tunnelLoss <= 1) {
        EXPECT_EQ(manager->pingPort(), relay->pingPorts[2]) << "no line was replaced";
    }
    EXPECT_GT(relay->counter("pings_local"), 30);
    EXPECT_GT(relay->counter("pings_tunnel"), 30);

    // Stopped: the lines go, and nothing more is reported.
    session->stop();
    EXPECT_FALSE(session->pingProxy());
    const size_t before = recorder.count("ADDITIONAL_NODE_UPLOAD");
    io->restart();
    io->run_for(std::chrono::milliseconds(400));
    EXPECT_EQ(recorder.count("ADDITIONAL_NODE_UPLOAD"), before);
}

TEST_F(RelayMeasurementsTest, ALineThatLosesItsPingsMovesToTheNextPort)
{
    goOnline({"ping_silent_tunnel=1"});
    const auto manager = session->pingProxy();
    ASSERT_TRUE(manager);
    // Two lost pings replace the tunnel line on the first port of the turn, two more on the next.
    ASSERT_TRUE(waitFor([&] { return manager->pingPort() == relay->pingPorts[0]; }));
    ASSERT_TRUE(waitFor([&] { return manager->pingPort() == relay->pingPorts[1]; }));
    ASSERT_TRUE(waitFor([&] { return countOf("DELAY_DETECTION_CURRENT") >= 6; }));
    const DelayReport last = delayReports().back();
    EXPECT_GE(last.tunnelLoss, 4);
    // The local line answered: it loses none on a quiet machine, and fewer than the silent line
    // on a slow one (where an answer read after its step counts lost).
    EXPECT_LT(last.localLoss, last.tunnelLoss) << "the local line answered and stayed";
    EXPECT_GT(relay->counter("pings_tunnel"), 0) << "the pings reached the relay and went unanswered";
    EXPECT_EQ(manager->lineCount(), 2u);
}

TEST_F(RelayMeasurementsTest, ARelayThatStopsAnsweringCountsBothLinesLost)
{
    goOnline({});
    const auto manager = session->pingProxy();
    ASSERT_TRUE(manager);
    ASSERT_TRUE(waitFor([&] { return countOf("DELAY_DETECTION_CURRENT") >= 3; }));
    const DelayReport answered = delayReports().back();
    relay->command("set ping_silent_local 1");
    relay->command("set ping_silent_tunnel 1");
    // Both lines die at the same step: the port moves once for the two.
    ASSERT_TRUE(waitFor([&] { return manager->pingPort() == relay->pingPorts[0]; }));
    ASSERT_TRUE(waitFor([&] { return countOf("DELAY_DETECTION_CURRENT") >= 8; }));
    const DelayReport silent = delayReports().back();
    EXPECT_GE(silent.localLoss, answered.localLoss + 2);
    EXPECT_GE(silent.tunnelLoss, answered.tunnelLoss + 2);
    EXPECT_EQ(manager->lineCount(), 2u) << "the dead lines were replaced";
}

} // namespace

} // namespace kvtest
