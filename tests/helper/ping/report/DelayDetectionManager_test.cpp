#include "ping/report/DelayDetectionManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "client/IntermediaryBase.h"
#include "common/ClientConfigure.h"
#include "common/ip/IPv4Addr.h"
#include "ping/detector/DirectPingDetector.h"
#include "session/ControlBase.h"
#include "session/ControlSessionManager.h"
#include "support/InertTransport.h"
#include "support/LogCapture.h"
#include "support/RunUntil.h"

namespace kvproxy {
namespace {

struct DetectionCase {
    const char* name;
    uint32_t mode;
    std::string text;
    bool accepted;
    bool enabled;
    std::vector<std::string> lines;
};

const char* const kFailed = "parse delay detection config failed";
const char* const kTaken = "parse delay detection config params success";

class DelayDetectionManagerTest : public ::testing::TestWithParam<DetectionCase> {
protected:
    void SetUp() override { Singleton<ClientConfigure>::resetInstance(); }
    void TearDown() override { Singleton<ClientConfigure>::resetInstance(); }
};

TEST_P(DelayDetectionManagerTest, TakesTheSection)
{
    const DetectionCase& c = GetParam();
    Singleton<ClientConfigure>::instance()->m_mode = c.mode;
    kvtest::LogCapture capture;
    DelayDetectionManager manager;
    EXPECT_EQ(manager.initConfig(c.text), c.accepted);
    EXPECT_EQ(manager.isEnable(), c.enabled);
    EXPECT_EQ(manager.startTime().empty(), !c.accepted);
    EXPECT_EQ(capture.messages(), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DelayDetectionManagerTest,
    ::testing::Values(DetectionCase{"enabled", 0, R"({"delay_detection": {"enable": true}})", true, true, {kTaken}},
                      DetectionCase{"disabled", 0, R"({"delay_detection": {"enable": 1}})", true, false, {kTaken}},
                      DetectionCase{"mode_2", 2, R"({"delay_detection": {"enable": true}})", false, false, {}},
                      DetectionCase{"empty", 0, "", false, false, {"delay detection config is empty", kFailed}},
                      DetectionCase{
                          "not_object",
                          0,
                          R"({"delay_detection": []})",
                          false,
                          false,
                          {"The acceleration configuration parameters do not include latency detection configuration",
                           kFailed}}),
    [](const auto& info) { return std::string(info.param.name); });

class SilentHub : public IntermediaryBase {
public:
    void onTunMessage(uint32_t, BufferPtr&, uint32_t) override {}
    std::shared_ptr<OutputTransportBase> onDataMessage(EndPointAdapter&, EndPointAdapter&, uint32_t) override
    {
        return nullptr;
    }
};

EndPointAdapter serverAt(const char* address, const char* area = "tunnel")
{
    return EndPointAdapter(IPv4::readAddress(address).value_or(0), 27015, 17, area, 0, 0);
}

// The run state the flow sessions' hooks meet: areas, game servers, servers without a detection
// address, and the life cycle around it.
class DelayDetectionRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Singleton<ClientConfigure>::resetInstance();
        Singleton<ClientConfigure>::instance()->defaultConfig().m_selectZoneFlag = "tunnel";
        ASSERT_TRUE(manager.initConfig(R"({"delay_detection": {"enable": true}})"));
        // No gateway: a run pings nothing beyond this machine.
        manager.setGatewaySource([] { return std::string(); });
    }
    void TearDown() override { Singleton<ClientConfigure>::resetInstance(); }

    DelayDetectionManager manager;
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<IntermediaryBase> hub = std::make_shared<SilentHub>();
};

TEST_F(DelayDetectionRunTest, HooksAnswerNothingBeforeTheRun)
{
    kvtest::LogCapture capture;
    EXPECT_FALSE(manager.checkArea("hk"));
    EXPECT_FALSE(manager.checkArea(""));
    EXPECT_FALSE(manager.checkGameServer("tunnel", serverAt("1.2.3.4")));
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"delay detection env not ready", "check area failed,\"area\" is empty",
                                        "check game server env not ready"}));
}

TEST_F(DelayDetectionRunTest, AnotherAreaSwitchesAndTakesUpItsGameServer)
{
    manager.run();
    EXPECT_TRUE(manager.isRunning());
    EXPECT_EQ(manager.currentArea(), "tunnel");
    EXPECT_FALSE(manager.checkArea("tunnel"));
    ASSERT_TRUE(manager.checkArea("hk"));
    manager.switchArea("hk", serverAt("1.2.3.4", "hk"));
    EXPECT_EQ(manager.currentArea(), "hk");
    EXPECT_EQ(manager.detectionIndex(), 1u);
    EXPECT_EQ(manager.gameServerAddress(), "1.2.3.4");
    EXPECT_FALSE(manager.checkArea("hk"));
    // The server already taken up, and servers of another area, are not new.
    EXPECT_FALSE(manager.checkGameServer("hk", serverAt("1.2.3.4")));
    EXPECT_FALSE(manager.checkGameServer("tunnel", serverAt("5.6.7.8")));
    ASSERT_TRUE(manager.checkGameServer("hk", serverAt("5.6.7.8")));
    manager.detectGameServer("hk", serverAt("5.6.7.8"));
    EXPECT_EQ(manager.gameServerAddress(), "5.6.7.8");
}

TEST_F(DelayDetectionRunTest, AServerWithoutDetectionAddressIsNeverTakenUpAgain)
{
    manager.run();
    const EndPointAdapter server = serverAt("1.2.3.4");
    manager.detectGameServer("tunnel", server);
    manager.onDetectionDstSelected(false, nullptr, server);
    manager.onDetectionDstSelected(false, nullptr, server);
    EXPECT_EQ(manager.gameServerDetectionCount(), 2u);
    manager.detectGameServer("tunnel", serverAt("5.6.7.8"));
    EXPECT_FALSE(manager.checkGameServer("tunnel", server));
    // A found address is remembered: the server's next take-up uses it at once.
    manager.onDetectionDstSelected(true, std::make_shared<EndPointAdapter>(serverAt("5.6.7.1")), serverAt("5.6.7.8"));
    EXPECT_EQ(manager.gameServerDetectionAddress(), "5.6.7.1");
    manager.switchArea("hk", serverAt("5.6.7.8", "hk"));
    EXPECT_EQ(manager.gameServerDetectionCount(), 1u);
    // An empty address pointer counts nothing.
    manager.onDetectionDstSelected(true, nullptr, serverAt("9.9.9.9"));
    EXPECT_EQ(manager.gameServerDetectionCount(), 1u);
}

TEST_F(DelayDetectionRunTest, StopAfterTheRunResetsEverything)
{
    manager.run();
    manager.switchArea("hk", serverAt("1.2.3.4", "hk"));
    EXPECT_EQ(manager.stop(), R"({"client_delay":[{}]})") << "nothing measured: an empty detection object";
    EXPECT_FALSE(manager.isEnable());
    EXPECT_FALSE(manager.isRunning());
    EXPECT_TRUE(manager.currentArea().empty());
    EXPECT_TRUE(manager.gameServerAddress().empty());
    EXPECT_EQ(manager.detectionIndex(), 0u);
}

TEST_F(DelayDetectionRunTest, StartRunsAfterItsDelayAndStopBeforeItCancelsTheRun)
{
    EXPECT_EQ(DelayDetectionManager::Timing().runDelay, DelayDetectionManager::kRunDelay);
    // A delay of a second here: ten times the span below in which the run must not have begun.
    DelayDetectionManager::Timing timing;
    timing.runDelay = std::chrono::seconds(1);
    manager.setTiming(timing);
    EXPECT_FALSE(manager.start(nullptr, hub));
    EXPECT_FALSE(manager.start(io, nullptr));
    // A stop before the loop took up the start ends it too.
    ASSERT_TRUE(manager.start(io, hub));
    manager.stop();
    io->run();
    EXPECT_FALSE(manager.hasRun());
    io->restart();
    ASSERT_TRUE(manager.start(io, hub));
    io->run_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(manager.hasRun());
    manager.stop();
    // Nothing is left to wait for once the run timer is cancelled, so run() returns at once.
    io->restart();
    io->run();
    EXPECT_FALSE(manager.hasRun());
    // A stop before the run keeps the configuration.
    EXPECT_TRUE(manager.isEnable());

    ASSERT_TRUE(manager.start(io, hub));
    EXPECT_TRUE(kvtest::runUntil(*io, [&] { return manager.isRunning(); }));
    EXPECT_EQ(manager.currentArea(), "tunnel");
}

// The statistics document at stop: the archived records of every detector, sections and members
// in byte order, gateway records numbered, anything that is not a record left out.
TEST_F(DelayDetectionRunTest, StatisticsDocumentOfTheArchives)
{
    EXPECT_EQ(manager.buildDetectionResult(), R"({"client_delay":[{}]})");
    kvtest::LogCapture capture;
    manager.archive(DelayDetectionManager::GatewayArchive, R"({"ping_ip":"10.0.0.1","index":7,"area":"local"})");
    manager.archive(DelayDetectionManager::GatewayArchive, "{broken");
    manager.archive(DelayDetectionManager::GatewayArchive, "[1]");
    manager.archive(DelayDetectionManager::GatewayArchive, R"({"ping_ip":"10.0.0.2"})");
    manager.archive(DelayDetectionManager::TunnelExitNodeArchive, "42");
    const EndPointAdapter server = serverAt("1.2.3.4", "hk");
    manager.onDetectionDstSelected(false, nullptr, server);
    EXPECT_EQ(manager.buildDetectionResult(),
              R"({"client_delay":[{"direct":{"gateway":[{"area":"local","index":0,"ping_ip":"10.0.0.1"},)"
              R"({"index":1,"ping_ip":"10.0.0.2"}]},"tunnel":{"game_server":[{"area":"hk","delay_avg":-1,)"
              R"("delay_max":-1,"delay_middle":-1,"delay_min":-1,"delay_stdev":-1,"game_server_ip":"1.2.3.4",)"
              R"("index":0,"num":0,"pack_loss":1.0,"ping_count":1,"ping_dst":"game_server","ping_ip":"1.2.3.4",)"
              R"("ping_method":"icmp","process_name":"","protocol":"udp"}],"multi_hop":false}}]})");
    EXPECT_TRUE(capture.contains("parse gw ping stat failed"));
    EXPECT_EQ(manager.buildDetectionResult(), R"({"client_delay":[{}]})") << "the archives were emptied";
}

TEST_F(DelayDetectionRunTest, ThePlaceholderOfAServerWithoutDetectionAddress)
{
    EndPointAdapter icmp = serverAt("5.6.7.8", "sg");
    icmp.setTransportProtocol(1);
    icmp.m_processName = "game.exe";
    EXPECT_EQ(manager.buildUnreachableGameServerStatistics(icmp, "5.6.7.8"),
              R"({"area":"sg","index":0,"num":0,"ping_ip":"5.6.7.8","ping_method":"icmp","game_server_ip":"5.6.7.8",)"
              R"("ping_dst":"game_server","ping_count":1,"pack_loss":1.0,"delay_min":-1,"delay_middle":-1,)"
              R"("delay_avg":-1,"delay_max":-1,"delay_stdev":-1,"process_name":"game.exe"})");
}

TEST_F(DelayDetectionRunTest, APlainServerWithoutAddressOpensNoBypass)
{
    DelayDetectionManager::Timing timing;
    timing.runDelay = std::chrono::milliseconds(1);
    manager.setTiming(timing);
    ASSERT_TRUE(manager.start(io, hub));
    ASSERT_TRUE(kvtest::runUntil(*io, [&] { return manager.hasRun(); }));
    ASSERT_TRUE(
        manager.setGameCustomConfig(R"({"operations":[{"type":"delayDetection","value":{"server":{},)"
                                    R"("areaServerAddress":[{"address":"127.0.0.2","area":"hk","port":2080}]}}]})"));
    ASSERT_TRUE(kvtest::runUntil(*io, [&] { return manager.gameCustomConfig() != nullptr; }));
    EXPECT_TRUE(manager.gameCustomConfig()->isValid());
    EXPECT_EQ(manager.bypassSessionManager(), nullptr) << "no server: the area servers are not used either";
    manager.stop();
}

// The operations text names the bypass's relays: an address there that is no numeric address
// refuses its session alone, with a line, and the sessions beside it start; nothing escapes the
// engine loop.
struct BypassAddressCase {
    const char* name;
    std::string server;
    std::string hkAddress;
    std::vector<std::string> started; // the names the bypass manager holds afterwards
    std::vector<std::string> refused; // the names refused with a line
};

class BypassAddresses : public DelayDetectionRunTest, public ::testing::WithParamInterface<BypassAddressCase> {};

TEST_P(BypassAddresses, ABadAddressIsRefusedAlone)
{
    const BypassAddressCase& c = GetParam();
    kvtest::LogCapture capture;
    DelayDetectionManager::Timing timing;
    timing.runDelay = std::chrono::milliseconds(1);
    manager.setTiming(timing);
    ASSERT_TRUE(manager.start(io, hub));
    ASSERT_TRUE(kvtest::runUntil(*io, [&] { return manager.hasRun(); }));
    ASSERT_TRUE(
        manager.setGameCustomConfig(R"({"operations":[{"type":"delayDetection","value":{"server":{"address":")" +
                                    c.server + R"("},"areaServerAddress":[{"address":")" + c.hkAddress +
                                    R"(","area":"hk","port":2080},)"
                                    R"({"address":"127.0.0.3","area":"sg","port":2080}]}}]})"));
    ASSERT_TRUE(kvtest::runUntil(*io, [&] { return manager.bypassSessionManager() != nullptr; }));
    for (const std::string& name : c.started) {
        EXPECT_NE(manager.bypassSessionManager()->find(name), nullptr) << name;
    }
    for (const std::string& name : c.refused) {
        EXPECT_EQ(manager.bypassSessionManager()->find(name), nullptr) << name;
        EXPECT_EQ(capture.count("start " + name + " control session refused"), 1u) << capture.text();
    }
    manager.stop();
    io->restart();
    io->run_for(std::chrono::milliseconds(50));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BypassAddresses,
    ::testing::Values(BypassAddressCase{"badServer", "relay.example", "127.0.0.2", {"hk", "sg"}, {"tunnel"}},
                      BypassAddressCase{"badArea", "127.0.0.9", "hk-relay", {"tunnel", "sg"}, {"hk"}}),
    [](const auto& info) { return std::string(info.param.name); });

// One report per arming; a report the client cannot send is logged as failed and not retried.
TEST_F(DelayDetectionRunTest, AReportThatCannotBeSentIsLoggedOnce)
{
    ASSERT_TRUE(manager.initConfig(
        R"({"delay_detection":{"enable":true,"report_url":"ftp://report.test/r","real_time_report_time":4}})"));
    Singleton<ClientConfigure>::instance()->defaultConfig().m_loginToken = "token-1";
    DelayDetectionManager::Timing timing;
    timing.runDelay = std::chrono::milliseconds(1);
    timing.reportMinuteMs = 5; // a report 20 ms after the run
    manager.setTiming(timing);
    kvtest::LogCapture capture;
    ASSERT_TRUE(manager.start(io, hub));
    ASSERT_TRUE(kvtest::runUntil(*io, [&] { return capture.contains("report failed,code=1,msg=url invalid"); }));
    io->run_for(std::chrono::milliseconds(100)); // ten times the report's wait: a retry would have come
    const std::vector<std::string> lines = capture.messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "report failed,code=1,msg=url invalid"), 1) << capture.text();
    EXPECT_FALSE(capture.contains("report success"));
    manager.stop();
}

TEST_F(DelayDetectionRunTest, OnlyAGameDelayDetectorIsRestarted)
{
    kvtest::LogCapture capture;
    EXPECT_FALSE(manager.restartGameDetector(nullptr));
    EXPECT_FALSE(manager.restartGameDetector(std::make_shared<GatewayDelayDetector>()));
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"old game detector is nullptr", "dynamic cast to GameDelayDetector failed"}));
}

// A tunnel towards the game server that the relay ends as soon as a probe arrives.
class SlammingOutput : public kvtest::InertTransport {
public:
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>&) override
    {
        if (auto session = m_session.lock()) {
            session->cancel();
        }
        return buffer->size();
    }
};

class SlammingHub : public IntermediaryBase {
public:
    void onTunMessage(uint32_t, BufferPtr&, uint32_t) override {}
    std::shared_ptr<OutputTransportBase> onDataMessage(EndPointAdapter& remote, EndPointAdapter&, uint32_t) override
    {
        if (remote.addressText() != "127.0.0.2") {
            return nullptr;
        }
        ++made;
        return std::make_shared<SlammingOutput>();
    }
    int made = 0;
};

TEST_F(DelayDetectionRunTest, AGameServerTunnelThatKeepsClosingIsTakenUpLaterAndLater)
{
    DelayDetectionManager::Timing timing;
    timing.runDelay = std::chrono::milliseconds(1);
    timing.restartBackoff = std::chrono::milliseconds(20);
    timing.restartBackoffLimit = std::chrono::milliseconds(2000);
    manager.setTiming(timing);
    auto slamming = std::make_shared<SlammingHub>();
    ASSERT_TRUE(manager.start(io, slamming));
    ASSERT_TRUE(kvtest::runUntil(*io, [&] { return manager.isRunning(); }));
    const EndPointAdapter server = serverAt("203.0.113.50");
    const auto selected = std::chrono::steady_clock::now();
    manager.onDetectionDstSelected(true, std::make_shared<EndPointAdapter>(serverAt("127.0.0.2")), server);
    ASSERT_TRUE(kvtest::runUntil(*io, [&] { return slamming->made >= 4; }));
    // Closes at 0, then waits of 20, 40, 80, 160, 320 ms: a handful of tunnels, not a loop. The first
    // restart comes at once; each later one no sooner than the waits before it.
    const auto waited = std::chrono::steady_clock::now() - selected;
    int allowed = 2;
    std::chrono::milliseconds wait = timing.restartBackoff;
    for (std::chrono::milliseconds waits = wait; waits <= waited; waits += wait) {
        ++allowed;
        wait = std::min(wait * 2, timing.restartBackoffLimit);
    }
    EXPECT_LE(slamming->made, allowed) << "after " << std::chrono::duration<double>(waited).count() << " s";
    manager.stop();
    // Returns once the cancelled waits and probes have completed (nothing is left to run).
    io->restart();
    io->run_for(std::chrono::seconds(10));
}

// The game's tunnel as the probe flows meet it: no output while its relay session is down; once
// it is up, an output for every flow to the addresses measured through it (127.0.0.5 and .6, the
// exit node), which records whether its flow ended it.
class TunnelHub : public IntermediaryBase {
public:
    struct Output : kvtest::InertTransport {
        size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>&) override
        {
            return buffer->size();
        }
        void close() override { closed = true; }
        void cancel() override { closed = true; }
        bool closed = false;
    };
    void onTunMessage(uint32_t, BufferPtr&, uint32_t) override {}
    std::shared_ptr<OutputTransportBase> onDataMessage(EndPointAdapter& remote, EndPointAdapter&, uint32_t) override
    {
        const std::string address = remote.addressText();
        if (!up || (address != "127.0.0.5" && address != "127.0.0.6" && address != "10.10.10.1")) {
            return nullptr;
        }
        outputs.push_back(std::make_shared<Output>());
        return outputs.back();
    }
    bool up = false;
    std::vector<std::shared_ptr<Output>> outputs;
};

// The tunnel detection point and the tunnel exit node wait to try again while the relay session
// is down. When the game's flows move to another area in that time, the area's measurements start
// at once; the waits end with them, so nothing is started a second time over the running
// measurements, and every flow the manager opened ends when it stops.
TEST_F(DelayDetectionRunTest, WaitingRetriesEndWhenTheAreaSwitches)
{
    ASSERT_TRUE(manager.initConfig(R"({"delay_detection":{"enable":true,"area":[)"
                                   R"({"tag":"tunnel","detection_ip":["127.0.0.5"]},)"
                                   R"({"tag":"hk","detection_ip":["127.0.0.6"]}]}})"));
    DelayDetectionManager::Timing timing;
    timing.runDelay = std::chrono::milliseconds(1);
    timing.networkCheck = std::chrono::milliseconds(20);
    timing.detectionPointRetry = std::chrono::milliseconds(300);
    timing.exitNodeReconnect = std::chrono::milliseconds(300);
    manager.setTiming(timing);
    // A default gateway shows up after the run: the first network check starts the measurements
    // again, and the exit node, still without a tunnel, waits to try again.
    int asked = 0;
    manager.setGatewaySource([&asked] { return std::string(asked++ == 0 ? "" : "127.0.0.1"); });
    auto tunnel = std::make_shared<TunnelHub>();
    ASSERT_TRUE(manager.start(io, tunnel));
    ASSERT_TRUE(kvtest::runUntil(*io, [&] { return manager.detectionIndex() == 1; }));
    EXPECT_EQ(manager.tunnelDetectionPoint().detector, nullptr);
    EXPECT_EQ(manager.tunnelExitNode().detector, nullptr);

    tunnel->up = true;
    manager.switchArea("hk", serverAt("127.0.0.7", "hk"));
    ASSERT_EQ(tunnel->outputs.size(), 2u);
    const std::shared_ptr<DelayDetector> point = manager.tunnelDetectionPoint().detector;
    const std::shared_ptr<DelayDetector> exitNode = manager.tunnelExitNode().detector;
    ASSERT_NE(point, nullptr);
    ASSERT_NE(exitNode, nullptr);
    // Twice the waits.
    io->restart();
    io->run_for(std::chrono::milliseconds(600));
    EXPECT_EQ(tunnel->outputs.size(), 2u) << "a waiting retry started a measurement again";
    EXPECT_EQ(manager.tunnelDetectionPoint().detector, point);
    EXPECT_EQ(manager.tunnelExitNode().detector, exitNode);
    EXPECT_TRUE(point->isRunning());
    EXPECT_TRUE(exitNode->isRunning());

    manager.stop();
    EXPECT_FALSE(point->isRunning());
    EXPECT_FALSE(exitNode->isRunning());
    for (size_t i = 0; i < tunnel->outputs.size(); ++i) {
        EXPECT_TRUE(tunnel->outputs[i]->closed) << "flow " << i << " outlived the manager's stop";
    }
    // The cancelled waits and probes complete, letting go of what they hold: run_for returns as soon
    // as nothing is left to run.
    io->restart();
    io->run_for(std::chrono::seconds(10));
}

// One relay path of the bypass as the probe flows meet it: no output while it is down; once it is
// up, an output for every flow, whose destination and area it notes.
class BypassPath : public ControlBase {
public:
    void startOnPort(const std::string&, uint16_t) override {}
    void start(const std::string&, const std::vector<uint16_t>&) override {}
    void stop() override {}
    std::shared_ptr<OutputTransportBase> createIcmpSession(EndPointAdapter& destination, EndPointAdapter&) override
    {
        if (!up) {
            return nullptr;
        }
        flows.push_back(destination.addressText() + "/" + destination.divertType());
        outputs.push_back(std::make_shared<TunnelHub::Output>());
        return outputs.back();
    }
    bool up = false;
    std::vector<std::string> flows;
    std::vector<std::shared_ptr<TunnelHub::Output>> outputs;
};

struct AbandonedRetryCase {
    const char* name;
    bool bypass; // else the tunnel path
};

class AbandonedRetry : public DelayDetectionRunTest, public ::testing::WithParamInterface<AbandonedRetryCase> {};

// A detection point whose relay path is down waits to try again. When the game's flows move on to
// an area without a detection address meanwhile, there is nothing to measure: the wait ends with
// the switch, and the path measures nothing once it is up (a wait left running would measure the
// old area's address under the new area's name). The retry here waits no time at all, so a wait
// still armed runs at the loop's next turn.
TEST_P(AbandonedRetry, EndsWhenTheAreaSwitchesToOneWithoutDetectionAddress)
{
    ASSERT_TRUE(manager.initConfig(R"({"delay_detection":{"enable":true,"area":[)"
                                   R"({"tag":"tunnel","detection_ip":["127.0.0.5"]},)"
                                   R"({"tag":"hk","detection_ip":["127.0.0.6"]}]}})"));
    DelayDetectionManager::Timing timing;
    timing.runDelay = std::chrono::milliseconds(1);
    timing.detectionPointRetry = std::chrono::milliseconds(0);
    manager.setTiming(timing);
    auto tunnel = std::make_shared<TunnelHub>();
    tunnel->up = true;
    ASSERT_TRUE(manager.start(io, tunnel));
    ASSERT_TRUE(kvtest::runUntil(*io, [&] { return manager.isRunning(); }));
    auto bypass = std::make_shared<BypassPath>();
    if (GetParam().bypass) {
        // The document's own relay (nothing listens there) stays down; the areas' paths are ours.
        ASSERT_TRUE(manager.setGameCustomConfig(
            R"({"operations":[{"type":"delayDetection","value":{"server":{"address":"127.0.0.9"}}}]})"));
        ASSERT_TRUE(kvtest::runUntil(*io, [&] { return manager.bypassSessionManager() != nullptr; }));
        manager.bypassSessionManager()->addControlSession("hk", bypass);
        manager.bypassSessionManager()->addControlSession("sg", bypass);
    } else {
        tunnel->up = false;
    }

    manager.switchArea("hk", serverAt("127.0.0.7", "hk"));
    const DelayDetectionManager::Measurement& point =
        GetParam().bypass ? manager.bypassDetectionPoint() : manager.tunnelDetectionPoint();
    ASSERT_EQ(point.detector, nullptr) << "the path was up";
    manager.switchArea("sg", serverAt("127.0.0.8", "sg"));
    EXPECT_EQ(manager.currentArea(), "sg");
    tunnel->up = true;
    bypass->up = true;
    for (int turn = 0; turn < 10; ++turn) {
        io->restart();
        io->poll();
    }
    EXPECT_EQ(point.detector, nullptr) << "a wait of the earlier area measured again";
    for (const std::string& flow : bypass->flows) {
        EXPECT_EQ(flow.rfind("127.0.0.6/", 0), std::string::npos) << flow;
    }

    manager.stop();
    io->restart();
    io->run_for(std::chrono::seconds(10));
}

INSTANTIATE_TEST_SUITE_P(Paths, AbandonedRetry,
                         ::testing::Values(AbandonedRetryCase{"tunnelPath", false},
                                           AbandonedRetryCase{"bypassPath", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A measurement started while one of its path still runs ends the running one first, archived:
// no detector is left probing and reporting beside the manager.
TEST_F(DelayDetectionRunTest, AMeasurementStartedAgainEndsTheRunningOne)
{
    DelayDetectionManager::Timing timing;
    timing.runDelay = std::chrono::milliseconds(1);
    manager.setTiming(timing);
    auto tunnel = std::make_shared<TunnelHub>();
    ASSERT_TRUE(manager.start(io, tunnel));
    ASSERT_TRUE(kvtest::runUntil(*io, [&] { return manager.isRunning(); }));
    tunnel->up = true;
    const EndPointAdapter server = serverAt("203.0.113.60");
    const auto address = std::make_shared<EndPointAdapter>(serverAt("127.0.0.5"));
    manager.onDetectionDstSelected(true, address, server);
    const std::shared_ptr<DelayDetector> first = manager.tunnelGameServer().detector;
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(tunnel->outputs.size(), 1u);

    manager.onDetectionDstSelected(true, address, server);
    ASSERT_EQ(tunnel->outputs.size(), 2u);
    EXPECT_NE(manager.tunnelGameServer().detector, first);
    EXPECT_FALSE(first->isRunning());
    EXPECT_TRUE(tunnel->outputs[0]->closed);
    EXPECT_FALSE(tunnel->outputs[1]->closed);
    EXPECT_EQ(manager.archived(DelayDetectionManager::TunnelGameServerArchive).size(), 1u);
    manager.stop();
    EXPECT_TRUE(tunnel->outputs[1]->closed);
}

TEST(DelayDetectionHandOver, ClientMode2DoesNothing)
{
    Singleton<ClientConfigure>::resetInstance();
    Singleton<ClientConfigure>::instance()->m_mode = 2;
    DelayDetectionManager manager;
    EXPECT_FALSE(manager.start(std::make_shared<boost::asio::io_context>(), std::make_shared<SilentHub>()));
    EXPECT_TRUE(manager.stop().empty());
    Singleton<ClientConfigure>::resetInstance();
}

} // namespace
} // namespace kvproxy
