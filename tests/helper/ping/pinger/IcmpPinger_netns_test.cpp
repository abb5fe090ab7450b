// The ICMP pinger and the detectors of the direct path against real echo answers: in a namespace
// of the test's own, whose kernel ignores echo requests, tests/relay/icmp_responder.py answers
// 127.0.0.2 after 30 ms, 127.0.0.4 after 700 ms (past three of the pinger's 200 ms intervals, so an
// interval's timer that a busy machine runs late still ends before the answer), 127.0.0.5 twice
// after 10 ms, and leaves 127.0.0.3 unanswered. Both kinds of ICMP socket are tried: the
// unprivileged datagram socket (the namespace's ping group range opened for root) and the raw
// socket the engine falls back to where that range refuses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <rapidjson/document.h>

#include "ping/PingOutput.h"
#include "ping/detector/DirectGameConnectivity.h"
#include "ping/detector/DirectPingDetector.h"
#include "ping/pinger/IcmpPinger.h"
#include "support/BackgroundProcess.h"
#include "support/Eventually.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace kvproxy {
namespace {

class IcmpPathTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        KV_REQUIRE_NETNS();
        ns = std::make_unique<kvtest::NetNamespace>("kvtping");
        ASSERT_TRUE(ns->valid());
        ns->execOrFail({"sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=1"});
        // The datagram socket is open to root only when the range says so; else the raw one is used.
        ns->execOrFail({"sysctl", "-q", "-w",
                        GetParam() ? "net.ipv4.ping_group_range=0 2147483647" : "net.ipv4.ping_group_range=1 0"});
        const std::string log = dir.file("responder.log");
        responder = std::make_unique<kvtest::BackgroundProcess>(
            std::vector<std::string>{"ip", "netns", "exec", ns->name(), "/usr/bin/python3",
                                     std::string(kvtest::testSourceDir()) + "/relay/icmp_responder.py", "--answer",
                                     "127.0.0.2=30", "--answer", "127.0.0.4=700", "--duplicate", "127.0.0.5=10"},
            log);
        ASSERT_TRUE(kvtest::eventually([&] { return kvtest::readText(log).find("READY") != std::string::npos; }))
            << kvtest::readText(log);
    }

    // Runs the loop inside the namespace until `done` or the bound.
    void runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = kvtest::kLoadedWait)
    {
        ns->runInside([&] {
            const auto end = std::chrono::steady_clock::now() + bound;
            while (!done() && std::chrono::steady_clock::now() < end) {
                io->restart();
                io->run_for(std::chrono::milliseconds(5));
            }
        });
    }
    // Makes `make()` inside the namespace (its socket belongs there).
    template <typename Make> auto inside(Make make)
    {
        decltype(make()) made;
        ns->runInside([&] { made = make(); });
        return made;
    }

    kvtest::TempDir dir;
    std::unique_ptr<kvtest::NetNamespace> ns;
    std::unique_ptr<kvtest::BackgroundProcess> responder;
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
};

struct Results {
    std::vector<int32_t> values;
    size_t answered() const
    {
        return std::count_if(values.begin(), values.end(), [](int32_t v) { return v > 0; });
    }
};

TEST_P(IcmpPathTest, TheDelayOfEachIntervalOrMinusOne)
{
    std::map<std::string, Results> results;
    std::map<std::string, std::shared_ptr<Pinger>> pingers;
    const auto started = std::chrono::steady_clock::now();
    for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        pingers[address] = inside([&] { return std::make_shared<IcmpPinger>(io, address, 200); });
        ASSERT_TRUE(pingers[address]->isRunning());
        pingers[address]->start([&results, address](int32_t delay) { results[address].values.push_back(delay); });
    }
    runUntil([&] { return results["127.0.0.3"].values.size() >= 5 && results["127.0.0.2"].values.size() >= 5; });
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

    // Each interval gives its answer's delay, or -1 and a loss when the answer missed it (none do on
    // a quiet machine; a slow one may run the answer's read after the next interval began).
    const std::vector<int32_t>& answeredPath = results["127.0.0.2"].values;
    for (const int32_t delay : answeredPath) {
        if (delay != -1) {
            EXPECT_GE(delay, 30);
            EXPECT_LE(delay, waited.count());
        }
    }
    EXPECT_GT(results["127.0.0.2"].answered(), 0u);
    EXPECT_EQ(pingers["127.0.0.2"]->getSummary().lost,
              static_cast<uint32_t>(std::count(answeredPath.begin(), answeredPath.end(), -1)));
    EXPECT_GE(pingers["127.0.0.2"]->getSummary().minDelay, 30);
    EXPECT_EQ(pingers["127.0.0.2"]->getAddress(), "127.0.0.2");

    // Unanswered, and answered too late for the interval: every interval gives -1.
    for (const char* address : {"127.0.0.3", "127.0.0.4"}) {
        EXPECT_EQ(results[address].answered(), 0u) << address;
        const PingSummary summary = pingers[address]->getSummary();
        EXPECT_EQ(summary.lost, results[address].values.size()) << address;
        EXPECT_EQ(summary.avgDelay, -1) << address;
    }
    // An answer that comes twice is booked twice: more delays than answered intervals.
    const PingSummary twice = pingers["127.0.0.5"]->getSummary();
    EXPECT_GT(results["127.0.0.5"].answered(), twice.sent - twice.lost);

    for (auto& [address, pinger] : pingers) {
        pinger->stop();
        EXPECT_FALSE(pinger->isRunning());
    }
    const size_t before = results["127.0.0.3"].values.size();
    runUntil([] { return false; }, std::chrono::milliseconds(250));
    EXPECT_EQ(results["127.0.0.3"].values.size(), before) << "nothing is reported after stop";
    EXPECT_GE(pingers["127.0.0.2"]->getSummary().sent, 5u) << "the figures outlive stop";
}

TEST_P(IcmpPathTest, DirectDetectorsRecordEachResultAndDropAnUnreachableTarget)
{
    Singleton<PingOutput>::resetInstance();
    ASSERT_TRUE(Singleton<PingOutput>::instance()->init("game", "hk", dir.file("out"), 3600));
    auto point = std::make_shared<DetectionPointPing>();
    auto silent = std::make_shared<PublicDelayDetector>();
    ns->runInside([&] {
        point->init(io, 150, "127.0.0.2", 0, "");
        silent->init(io, 20, "127.0.0.3", 0, "");
    });
    point->setIndex(3);
    int events = 0;
    silent->setEventCallback([&](const std::shared_ptr<DelayDetector>& reporter, const DelayDetector::Event& event) {
        ++events;
        EXPECT_EQ(event.type, 0);
        EXPECT_NE(reporter->getStatistics().find("\"ping_dst\":\"public\""), std::string::npos);
        reporter->stop(); // as the manager does, from inside the call
    });
    point->start();
    silent->start();
    runUntil([&] { return events > 0 && point->getStatistics().find("\"ping_count\":5") != std::string::npos; });
    EXPECT_EQ(events, 1) << "the tenth failure raised it, and stop ended the pings";
    EXPECT_FALSE(silent->isRunning());
    EXPECT_EQ(silent->getStatistics(), "");

    rapidjson::Document statistics;
    statistics.Parse(point->getStatistics().c_str());
    ASSERT_TRUE(statistics.IsObject()) << point->getStatistics();
    EXPECT_EQ(statistics["index"].GetUint(), 3u);
    EXPECT_STREQ(statistics["area"].GetString(), "local");
    EXPECT_STREQ(statistics["ping_ip"].GetString(), "127.0.0.2");
    EXPECT_STREQ(statistics["ping_dst"].GetString(), "detection_point");
    EXPECT_GE(statistics["delay_min"].GetInt(), 30);
    EXPECT_GE(statistics["delay_middle"].GetInt(), 30);
    // Answered intervals are no loss (an answer a slow machine reads after its interval may be).
    EXPECT_LT(statistics["pack_loss"].GetDouble(), 1.0);
    point->stop();
    EXPECT_EQ(point->getStatistics(), "");

    Singleton<PingOutput>::instance()->stop();
    const std::string csv = kvtest::readText(dir.file("out/ping.csv"));
    EXPECT_NE(csv.find("detection_point_local,direct,127.0.0.2,local,icmp,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("public,,127.0.0.3,local,icmp,"), std::string::npos);
    EXPECT_NE(csv.find(",-1\n"), std::string::npos);
    Singleton<PingOutput>::resetInstance();
}

// The member names of a statistics document, in order.
std::vector<std::string> memberNames(const rapidjson::Document& document)
{
    std::vector<std::string> names;
    for (const auto& member : document.GetObject()) {
        names.emplace_back(member.name.GetString());
    }
    return names;
}

struct GameServerCase {
    uint8_t protocol;
    const char* text; // the document's "protocol"
};

// A game server pinged beside the tunnel: its document carries the game flow's identity (the
// server address the manager gave, beside the address pinged, the process and the flow's
// protocol) around the pinger's figures, and its records have the type "game_server_local" and
// no "from".
TEST_P(IcmpPathTest, DirectGameServerPingCarriesTheGameFlowsIdentity)
{
    Singleton<PingOutput>::resetInstance();
    ASSERT_TRUE(Singleton<PingOutput>::instance()->init("game", "hk", dir.file("out"), 3600));
    const GameServerCase cases[] = {{17, "udp"}, {6, "tcp"}, {1, ""}, {0, ""}};
    std::vector<std::shared_ptr<DirectGameServerPing>> pings;
    for (const GameServerCase& c : cases) {
        auto ping = std::make_shared<DirectGameServerPing>();
        ns->runInside([&] { ping->init(io, 100, "127.0.0.2", 0, ""); });
        ping->setGameServerIp("198.51.100.7");
        ping->setProcessName("game-" + std::to_string(c.protocol));
        ping->setProtocol(c.protocol);
        ping->setIndex(2);
        ping->setNum(5);
        ping->start();
        pings.push_back(ping);
    }
    const auto pinged = [](const std::shared_ptr<DirectGameServerPing>& ping) {
        rapidjson::Document statistics;
        statistics.Parse(ping->getStatistics().c_str());
        return statistics.IsObject() && statistics.HasMember("ping_count") && statistics["ping_count"].GetUint() >= 2;
    };
    runUntil([&] { return std::all_of(pings.begin(), pings.end(), pinged); });

    const std::vector<std::string> expectedNames = {
        "index",       "num",        "area",         "ping_ip",   "ping_method", "game_server_ip",
        "ping_dst",    "ping_count", "delay_min",    "delay_max", "delay_avg",   "delay_middle",
        "delay_stdev", "pack_loss",  "process_name", "protocol"};
    for (size_t i = 0; i < pings.size(); ++i) {
        const GameServerCase& c = cases[i];
        SCOPED_TRACE("protocol " + std::to_string(c.protocol));
        rapidjson::Document statistics;
        statistics.Parse(pings[i]->getStatistics().c_str());
        ASSERT_TRUE(statistics.IsObject()) << pings[i]->getStatistics();
        ASSERT_EQ(memberNames(statistics), expectedNames) << pings[i]->getStatistics();
        EXPECT_EQ(statistics["index"].GetUint(), 2u);
        EXPECT_EQ(statistics["num"].GetUint(), 5u);
        EXPECT_STREQ(statistics["area"].GetString(), "local");
        EXPECT_STREQ(statistics["ping_ip"].GetString(), "127.0.0.2");
        EXPECT_STREQ(statistics["ping_method"].GetString(), "icmp");
        EXPECT_STREQ(statistics["game_server_ip"].GetString(), "198.51.100.7");
        EXPECT_STREQ(statistics["ping_dst"].GetString(), "game_server");
        EXPECT_GE(statistics["delay_min"].GetInt(), 30);
        EXPECT_EQ(statistics["process_name"].GetString(), "game-" + std::to_string(c.protocol));
        EXPECT_STREQ(statistics["protocol"].GetString(), c.text);
        EXPECT_EQ(pings[i]->getDestination(), "127.0.0.2");
        EXPECT_EQ(pings[i]->getArea(), "");
    }
    for (const auto& ping : pings) {
        ping->stop();
        EXPECT_EQ(ping->getStatistics(), "");
        ping->stop(); // a second stop, its pinger gone, is harmless
    }

    Singleton<PingOutput>::instance()->stop();
    const std::string csv = kvtest::readText(dir.file("out/ping.csv"));
    EXPECT_NE(csv.find("game_server_local,,127.0.0.2,local,icmp,"), std::string::npos) << csv;
    EXPECT_EQ(csv.find("game_server_local,direct"), std::string::npos) << csv;
    Singleton<PingOutput>::resetInstance();
}

TEST_P(IcmpPathTest, DirectConnectivityAnswersTheFirstPingOnly)
{
    std::map<std::string, int> answers;
    std::vector<std::shared_ptr<DirectGameConnectivity>> tests;
    for (const char* address : {"127.0.0.2", "127.0.0.3"}) {
        tests.push_back(inside([&] { return std::make_shared<DirectGameConnectivity>(io, address); }));
        tests.back()->start([&answers](bool reached, const std::string& ip) { answers[ip] += reached ? 1 : 100; });
    }
    runUntil([&] { return answers.size() == 2; });
    EXPECT_EQ(answers["127.0.0.2"], 1);
    EXPECT_EQ(answers["127.0.0.3"], 100);
    for (auto& test : tests) {
        test->stop();
    }
}

INSTANTIATE_TEST_SUITE_P(Sockets, IcmpPathTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "datagram" : "raw"; });

} // namespace
} // namespace kvproxy
