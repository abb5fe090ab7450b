// The comparison of the Wi-Fi and the mobile link: the statistics of each link detector's oldest
// results, the scores and weights, the streak rule, and a manager that moves the game to the link
// whose probes get through (real TCP connects on loopback; the mobile link's sockets bound to the
// loopback interface in the role of the mobile one).
#include "network/LinkComparison.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include "client/Intermediary.h"
#include "client/IntermediaryBase.h"
#include "common/ClientConfigure.h"
#include "helper/session/SessionPeers.h"
#include "network/NetworkDetectionManager.h"
#include "support/EchoServers.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"

namespace kvproxy {
namespace {

class ProbelessDetector : public LinkDetector {
public:
    explicit ProbelessDetector(const std::shared_ptr<boost::asio::io_context>& io)
        : LinkDetector(io, nullptr, proxyPing::PING_TYPE_TCP)
    {
    }
};

struct WindowCase {
    const char* name;
    std::vector<int32_t> delays;
    int count;
    uint32_t max, min;
    int32_t avg;
    float loss;
    size_t left;
    int32_t deviation; // over the answered results from the oldest on, window or not
    int32_t score;     // what the deviation and the loss give with even weights
};

class LinkWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(LinkWindow, TheOldestResultsMakeOneRecordAndAreForgotten)
{
    const WindowCase& c = GetParam();
    auto io = std::make_shared<boost::asio::io_context>();
    ProbelessDetector detector(io);
    for (size_t i = 0; i < c.delays.size(); ++i) {
        detector.setDelay(static_cast<uint32_t>(i), c.delays[i]);
    }
    const LinkStatistics s = detector.getStatistics(c.count);
    EXPECT_EQ(s.max, c.max);
    EXPECT_EQ(s.min, c.min);
    EXPECT_EQ(s.avg, c.avg);
    EXPECT_FLOAT_EQ(s.loss, c.loss);
    EXPECT_EQ(detector.results(), c.left);
    EXPECT_EQ(s.standardDeviation, c.deviation);
    simpleNetworkEvaluation even;
    even.setWeights("1:1", "1:1");
    EXPECT_EQ(even.score(s), c.score);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, LinkWindow,
    ::testing::Values(WindowCase{"nothing", {}, 5, 0, 1000, 0, 0.0F, 0, 0, 100},
                      // Around the window's average of 35: 25² + 15² + 5² + 5² + 15² + 25² + 35² + 45² = 5000
                      // over 8 results, 625, whose root is 25.
                      WindowCase{"six_of_eight", {10, 20, 30, 40, 50, 60, 70, 80}, 5, 60, 10, 35, 0.0F, 2, 25, 87},
                      // (10 - 113)² + (30 - 113)² = 17498 over 2, 8749, whose root is 93.5.
                      WindowCase{"a_loss_resets_the_extremes", {10, -1, 30}, 2, 30, 30, 113, 1.0F / 3, 0, 93, 36},
                      WindowCase{"all_lost", {-1, -1, -1}, 2, 0, 1000, 299, 1.0F, 0, 0, 50},
                      WindowCase{"negative_count", {10}, -1, 0, 1000, 0, 0.0F, 1, 0, 100},
                      // Only 61 answered results count: 60 × (40 - 10)² = 54000 over 61, 885, whose root
                      // is 29; the 62nd (far off) would make it 42.
                      WindowCase{"sixty_one_at_most",
                                 [] {
                                     std::vector<int32_t> delays(61, 40);
                                     delays[0] = 10;
                                     delays.push_back(250);
                                     return delays;
                                 }(),
                                 0, 10, 10, 10, 0.0F, 61, 29, 85}),
    [](const auto& info) { return std::string(info.param.name); });

// A probe's delay is half the time from its sending to the connection: a probe sent 2 s before its
// answer is booked at 1 s and a little more (the moments this test itself takes), never at 2 s.
TEST(LinkDelay, IsHalfTheConnectTime)
{
    auto io = std::make_shared<boost::asio::io_context>();
    ProbelessDetector detector(io);
    const auto before = std::chrono::steady_clock::now();
    detector.setSendTime(4, before - std::chrono::seconds(2));
    ASSERT_TRUE(detector.onPingResult(4, proxyPing::PING_CALLBACK_SUCCESS, proxyPing::PING_TYPE_TCP, 0));
    const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
    const LinkStatistics s = detector.getStatistics(0);
    EXPECT_EQ(s.loss, 0.0F);
    EXPECT_GE(s.max, 1000u);
    EXPECT_LE(s.max, static_cast<uint32_t>((2000 + taken.count()) / 2));
    // A failed probe is a loss, whatever its time.
    detector.setSendTime(5, before - std::chrono::seconds(2));
    ASSERT_TRUE(detector.onPingResult(5, proxyPing::PING_CALLBACK_FAILED, proxyPing::PING_TYPE_TCP, 0));
    EXPECT_EQ(detector.getStatistics(0).loss, 1.0F);
}

TEST(LinkScore, RatiosWeightsAndScores)
{
    EXPECT_EQ(parseRatio("3:1").sum, 4);
    for (const char* text : {"abc", "5", ":3", "0:0", "-1:1", ""}) {
        const Ratio r = parseRatio(text);
        EXPECT_EQ(r.a, 5) << text;
        EXPECT_EQ(r.b, 5) << text;
    }
    simpleNetworkEvaluation weights;
    weights.setWeights("1:1", "1:1");
    LinkStatistics steady;
    steady.standardDeviation = 4;
    EXPECT_EQ(weights.score(steady), 98);
    LinkStatistics halfLost;
    halfLost.loss = 0.5F;
    EXPECT_EQ(weights.score(halfLost), 75);
    LinkStatistics wild;
    wild.standardDeviation = 150;
    EXPECT_EQ(weights.score(wild), 50) << "a spread above 100 ms counts as 100";
    weights.setWeights("-1:3", "1:0");
    EXPECT_FLOAT_EQ(weights.m_packetLossWeight, -0.5F);
    EXPECT_FLOAT_EQ(weights.m_mobileWeight, 0.0F);
}

TEST(LinkStreak, TheOtherLinkMustWinCompareTimesCyclesInARow)
{
    LinkChoice choice;
    const bool cycles[] = {true, true, false, true, true, true};
    std::vector<int> moves;
    for (size_t i = 0; i < std::size(cycles); ++i) {
        if (choice.onCycle(cycles[i], 3)) {
            moves.push_back(static_cast<int>(i + 1));
        }
    }
    EXPECT_EQ(moves, std::vector<int>{6});
    EXPECT_TRUE(choice.usesMobile());
    LinkChoice eager;
    EXPECT_TRUE(eager.onCycle(true, 0));
    EXPECT_FALSE(eager.onCycle(true, 0));
    EXPECT_TRUE(eager.onCycle(false, 0));
}

// Records what the manager posts to the hub.
class LinkHub : public IntermediaryBase {
public:
    void onTunMessage(uint32_t type, BufferPtr&, uint32_t value) override { messages.emplace_back(type, value); }
    std::shared_ptr<OutputTransportBase> onDataMessage(EndPointAdapter&, EndPointAdapter&, uint32_t) override
    {
        return nullptr;
    }
    std::vector<std::pair<uint32_t, uint32_t>> messages;
};

TEST(NetworkDetection, TheGameMovesToTheLinkWhoseProbesGetThrough)
{
    Singleton<ClientConfigure>::resetInstance();
    kvtest::TcpEchoServer node;
    ClientConfig& main = Singleton<ClientConfigure>::instance()->defaultConfig();
    main.m_gameId = 9;
    // The Wi-Fi link's probe sockets are refused by the protect function: none of them connects.
    main.m_socketCallback = [](int, bool) { return false; };
    main.m_multiNetLinkConfig =
        R"({"nodeAddress":"127.0.0.1","multiNetLink":{"networkSwitch":{"enable":true,"compareTimes":2,)"
        R"("compareInterval":1,"packetLossVSdelay":"1:1","wifiVS4G":"1:1"},"networkCheck":{)"
        R"("nodeCheckPoint":{"enable":true,"method":"tcp","port":)" +
        std::to_string(node.port()) +
        R"(},"publicCheckPoint":{"enable":true,"method":"tcp","address":["bad","127.0.0.1:)" +
        std::to_string(node.port()) + R"("]}}}})";
    const std::string mobileInterface = proxyPing::TcpPing::mobileInterface;
    proxyPing::TcpPing::mobileInterface = "lo";

    auto io = std::make_shared<boost::asio::io_context>();
    kvtest::ReportRecorder recorder;
    auto hub = std::make_shared<LinkHub>();
    auto manager = std::make_shared<NetworkDetectionManager>(io, &recorder, 9);
    manager->setIntermediary(hub);
    manager->onMessage(0, 0);
    EXPECT_EQ(manager->publicEndpoint().address, "127.0.0.1");
    ASSERT_EQ(manager->detections().size(), 4u);
    // Two decisive cycles a second apart take about 3 s; a loaded machine makes some cycles
    // undecided, so the bound is generous (it ends as soon as the move is posted).
    EXPECT_TRUE(kvtest::runUntil(*io, [&] { return !hub->messages.empty(); }));
    manager->stop(true);
    proxyPing::TcpPing::mobileInterface = mobileInterface;

    ASSERT_EQ(hub->messages.size(), 1u);
    EXPECT_EQ(hub->messages[0], std::make_pair(uint32_t{kMobileLinkChosen}, uint32_t{9}));
    EXPECT_TRUE(manager->usesMobile());
    const kvtest::Report* report = recorder.find("UPLOAD_SWITCH");
    ASSERT_NE(report, nullptr);
    rapidjson::Document document;
    document.Parse(report->message.c_str());
    ASSERT_TRUE(document.IsObject()) << report->message;
    EXPECT_STREQ(document["networkSwtichTo"].GetString(), "4g");
    EXPECT_EQ(document["networkWifiDetection"]["networkWifiToNode"]["min"].GetInt(), 1000)
        << "no Wi-Fi probe got through";
    Singleton<ClientConfigure>::resetInstance();
}

TEST(NetworkDetection, ADetectorLetGoWithoutStopProbesNoMore)
{
    auto io = std::make_shared<boost::asio::io_context>();
    kvtest::TcpEchoServer node;
    auto detector = std::make_shared<WifiNetworkDetection>(io, [](int, bool) { return true; });
    detector->start("127.0.0.1", node.port(), "");
    std::weak_ptr<LinkDetector> weak = detector;
    detector.reset();
    EXPECT_TRUE(weak.expired()) << "its pending wait does not hold it";
    io->run_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(node.connections(), 0);
}

// A detection the hub replaces, or one let go without its stop, leaves nothing behind on the
// loop: neither its comparison timer nor its detectors' probes.
TEST(NetworkDetection, AManagerReplacedOrLetGoLeavesNothingRunning)
{
    kvtest::TcpEchoServer node;
    const std::string mobileInterface = proxyPing::TcpPing::mobileInterface;
    proxyPing::TcpPing::mobileInterface = "lo";
    for (const bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "replaced in the hub" : "let go");
        Singleton<ClientConfigure>::resetInstance();
        ClientConfig& main = Singleton<ClientConfigure>::instance()->defaultConfig();
        main.m_gameId = 9;
        main.m_socketCallback = [](int, bool) { return true; };
        main.m_multiNetLinkConfig =
            R"({"nodeAddress":"127.0.0.1","multiNetLink":{"networkSwitch":{"enable":true,"compareTimes":2,)"
            R"("compareInterval":1,"packetLossVSdelay":"1:1","wifiVS4G":"1:1"},"networkCheck":{)"
            R"("nodeCheckPoint":{"enable":true,"method":"tcp","port":)" +
            std::to_string(node.port()) +
            R"(},"publicCheckPoint":{"enable":true,"method":"tcp","address":["127.0.0.1:)" +
            std::to_string(node.port()) + R"("]}}}})";
        auto io = std::make_shared<boost::asio::io_context>();
        auto hub = std::make_shared<Intermediary>();
        auto manager = std::make_shared<NetworkDetectionManager>(io, nullptr, 9);
        manager->onMessage(0, 0);
        ASSERT_FALSE(manager->detections().empty());
        std::weak_ptr<NetworkDetectionManager> weak = manager;
        if (replaced) {
            hub->setNetworkDetection(manager);
            manager.reset();
            hub->setNetworkDetection(std::make_shared<NetworkDetectionManager>(io, nullptr, 9));
        } else {
            manager.reset();
        }
        // The loop runs out of work at once when nothing is left waiting; the bound only ends a
        // failing run.
        io->run_for(kvtest::kLoadedWait);
        EXPECT_TRUE(io->stopped()) << "something still waits on the loop";
        EXPECT_TRUE(weak.expired());
        hub->clear();
    }
    proxyPing::TcpPing::mobileInterface = mobileInterface;
    Singleton<ClientConfigure>::resetInstance();
}

// Numbers of the multi-link document past 16 bits are refused, not cut: 65536 seconds between
// cycles would otherwise become 0.
TEST(NetworkDetection, SwitchNumbersPast16BitsAreRefused)
{
    struct Case {
        const char* value;
        uint16_t taken;
        bool refused;
    };
    for (const Case& c : {Case{"65535", 65535, false}, Case{"65536", 0, true}, Case{"65538", 0, true}}) {
        SCOPED_TRACE(c.value);
        Singleton<ClientConfigure>::resetInstance();
        Singleton<ClientConfigure>::instance()->defaultConfig().m_multiNetLinkConfig =
            std::string(R"({"multiNetLink":{"networkSwitch":{"compareTimes":)") + c.value + R"(,"compareInterval":)" +
            c.value + "}}}";
        kvtest::LogCapture log;
        auto manager =
            std::make_shared<NetworkDetectionManager>(std::make_shared<boost::asio::io_context>(), nullptr, 0);
        manager->initConfig();
        EXPECT_EQ(manager->networkSwitch().compareTimes, c.taken);
        EXPECT_EQ(manager->networkSwitch().compareInterval, c.taken);
        EXPECT_EQ(log.count("is out of range (0 to 65535), refused"), c.refused ? 2u : 0u) << log.text();
    }
    Singleton<ClientConfigure>::resetInstance();
}

TEST(NetworkDetection, UnknownMessagesAndAMissingCheckPoint)
{
    Singleton<ClientConfigure>::resetInstance();
    auto io = std::make_shared<boost::asio::io_context>();
    auto manager = std::make_shared<NetworkDetectionManager>(io, nullptr, 0);
    manager->onMessage(3, 0);
    manager->onMessage(0, 0); // no document: no public check point
    EXPECT_TRUE(manager->detections().empty());
    manager->stop(true);
    Singleton<ClientConfigure>::resetInstance();
}

} // namespace
} // namespace kvproxy
