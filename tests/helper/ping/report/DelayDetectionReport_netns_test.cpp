// The delay detection manager from start to stop in a namespace of the test's own (the kernel
// answers echo requests on its loopback; no gateway is given, so nothing beyond it): its run
// measures the configured public server and the entry node (the test relay's entry responder on
// the node's ping port), posts one real-time report to the
// HTTPS endpoint of the test's CA after the report period, and at stop returns the statistics
// document of every detector it ran. The bypass path of a game's operations document is measured
// over relay sessions of the manager's own, to test relays in the namespace.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "client/GameOperations.h"
#include "client/IntermediaryBase.h"
#include "common/ClientConfigure.h"
#include "helper/session/SessionPeers.h"
#include "ping/report/DelayDetectionManager.h"
#include "session/RelayTunnels.h"
#include "support/BackgroundProcess.h"
#include "support/Eventually.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/TestPaths.h"

namespace kvproxy {
namespace {

// One link of a "multiLink" section: entering at `address`, one hop there on the relay's control
// and hop UDP ports.
std::string linkOf(const std::string& address, int delay, const kvtest::TestRelay& relay)
{
    nlohmann::json hop = {{"ip", address}, {"tcp_port", relay.controlPorts}, {"udp_port", relay.hopUdpPorts}};
    return nlohmann::json({{"server", address}, {"delay", delay}, {"path", {hop}}}).dump();
}

// A hub whose game has no relay session: no tunnel output can be made.
class NoRelayHub : public IntermediaryBase {
public:
    void onTunMessage(uint32_t, BufferPtr&, uint32_t) override {}
    std::shared_ptr<OutputTransportBase> onDataMessage(EndPointAdapter&, EndPointAdapter&, uint32_t) override
    {
        return nullptr;
    }
};

std::vector<std::string> keysOf(const nlohmann::json& object)
{
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys.push_back(it.key());
    }
    return keys;
}

class DelayDetectionReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KV_REQUIRE_NETNS();
        Singleton<ClientConfigure>::resetInstance();
        ClientConfig& main = Singleton<ClientConfigure>::instance()->defaultConfig();
        main.m_username = "player";
        main.m_sn = "sn-1";
        main.m_loginToken = "token-1";
        main.m_gameId = 42;
        main.m_selectZoneFlag = "hk";
        main.m_serverAddress = "127.0.0.1";
        main.m_groupId = "g";
        main.m_productLineType = "pc";
        main.m_productLineVersion = "1.0";
        ns = std::make_unique<kvtest::NetNamespace>("kvtreport");
        ASSERT_TRUE(ns->valid());
    }
    void TearDown() override { Singleton<ClientConfigure>::resetInstance(); }

    void runInside(const std::function<bool()>& done, std::chrono::milliseconds bound)
    {
        ns->runInside([&] {
            const auto end = std::chrono::steady_clock::now() + bound;
            while (!done() && std::chrono::steady_clock::now() < end) {
                io->restart();
                io->run_for(std::chrono::milliseconds(5));
            }
        });
    }

    kvtest::TempDir dir;
    std::unique_ptr<kvtest::NetNamespace> ns;
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
};

TEST_F(DelayDetectionReportTest, RunReportAndStatisticsDocument)
{
    kvtest::TestCa ca(dir.path(), {"IP:127.0.0.1"});
    const std::string record = dir.file("record");
    const std::string log = dir.file("server.log");
    kvtest::BackgroundProcess server({"ip", "netns", "exec", ns->name(), "/usr/bin/python3",
                                      std::string(kvtest::testSourceDir()) + "/relay/report_server.py", "--cert",
                                      ca.certFile, "--key", ca.keyFile, "--record", record},
                                     log);
    // The entry node (the engine's relay address) answers on its ping port; its other ports are
    // the relay's defaults, free in this namespace.
    const std::string relayLog = dir.file("relay.log");
    kvtest::BackgroundProcess relay({"ip", "netns", "exec", ns->name(), "/usr/bin/python3",
                                     std::string(kvtest::testSourceDir()) + "/relay/relay.py", "--entry-ping-port",
                                     std::to_string(DelayDetectionManager::kEntryPingPort)},
                                    relayLog);
    ASSERT_TRUE(kvtest::eventually([&] { return kvtest::readText(log).find("READY") != std::string::npos; }));
    ASSERT_TRUE(kvtest::eventually([&] { return kvtest::readText(relayLog).find("READY") != std::string::npos; }))
        << kvtest::readText(relayLog);
    const std::string ready = kvtest::readText(log);
    const int port =
        nlohmann::json::parse(ready.substr(ready.find('{'), ready.find('}') - ready.find('{') + 1)).value("port", 0);

    DelayDetectionManager manager;
    DelayDetectionManager::Timing timing;
    timing.runDelay = std::chrono::milliseconds(10);
    timing.reportMinuteMs = 100; // "real_time_report_time" 4: a report 400 ms after the run
    manager.setTiming(timing);
    manager.setReportTrust(TlsTrust{ca.caFile, ""});
    // No gateway: the engine keeps the last one it read process-wide, another test's perhaps.
    manager.setGatewaySource([] { return std::string(); });
    ASSERT_TRUE(manager.initConfig(
        R"({"delay_detection":{"enable":true,"gamename":"The Game","interval":1501,"real_time_report_time":4,)"
        R"("report_url":"https://127.0.0.1:)" +
        std::to_string(port) + R"(/delay","public_server":[{"ip":"127.0.0.1"}]}})"));
    ASSERT_TRUE(manager.start(io, std::make_shared<NoRelayHub>()));
    runInside([&] { return !kvtest::readText(record).empty(); }, kvtest::kLoadedWait);

    const std::string line = kvtest::readText(record);
    ASSERT_FALSE(line.empty()) << "no report arrived";
    const nlohmann::json request = nlohmann::json::parse(line);
    EXPECT_EQ(request["path"], "/delay");
    EXPECT_EQ(request["headers"]["Login-Credential"], "token-1");
    const std::string body = request["body"].get<std::string>();
    const nlohmann::json report = nlohmann::json::parse(body);
    EXPECT_EQ(keysOf(report),
              (std::vector<std::string>{"acc_info", "client_delay", "client_info", "game_info", "real_report",
                                        "report_time", "sn", "start_acc_time", "username"}));
    EXPECT_EQ(body.rfind(R"({"acc_info":{"group_id":"g","mode":0,"server_id":0,"zone":"hk"},"client_delay":{)", 0), 0u)
        << "members in byte order, at every level: " << body;
    EXPECT_EQ(report["game_info"], (nlohmann::json{{"id", 42}, {"name", "The Game"}}));
    EXPECT_EQ(report["client_info"]["product_line"]["version"], "1.0");
    EXPECT_EQ(report["real_report"], true);
    EXPECT_EQ(report["start_acc_time"], manager.startTime());
    const nlohmann::json& delay = report["client_delay"];
    EXPECT_EQ(keysOf(delay), (std::vector<std::string>{"direct", "tunnel"}));
    ASSERT_EQ(delay["direct"]["publics"].size(), 1u);
    EXPECT_EQ(delay["direct"]["publics"][0]["ping_dst"], "public");
    EXPECT_EQ(delay["direct"]["publics"][0]["ping_ip"], "127.0.0.1");
    EXPECT_FALSE(delay["direct"].contains("gateway")) << "no gateway, no gateway detector";
    ASSERT_EQ(delay["tunnel"]["entry_node"].size(), 1u);
    EXPECT_EQ(delay["tunnel"]["entry_node"][0]["ping_method"], "udp");
    EXPECT_EQ(delay["tunnel"]["entry_node"][0]["from"], "no-multi");

    // At stop: every detector's statistics, sections and members in byte order.
    const std::string statistics = manager.stop();
    const nlohmann::json document = nlohmann::json::parse(statistics);
    ASSERT_EQ(document["client_delay"].size(), 1u);
    const nlohmann::json& detection = document["client_delay"][0];
    EXPECT_EQ(keysOf(detection), (std::vector<std::string>{"direct", "tunnel"}));
    EXPECT_EQ(detection["tunnel"]["multi_hop"], false);
    EXPECT_EQ(detection["direct"]["publics"][0]["area"], "local");
    EXPECT_GE(detection["direct"]["publics"][0]["ping_count"].get<int>(), 1);
    EXPECT_GE(detection["direct"]["publics"][0]["delay_min"].get<int>(), 1);
    const nlohmann::json& entry = detection["tunnel"]["entry_node"][0];
    EXPECT_EQ(entry["ping_ip"], "127.0.0.1");
    EXPECT_GE(entry["ping_count"].get<int>(), 1);
    EXPECT_GE(entry["delay_min"].get<int>(), 0) << "the entry node's echo was taken: " << entry.dump();
    EXPECT_FALSE(manager.isEnable());
    EXPECT_EQ(manager.stop(), "") << "a second stop has nothing more to tell";
}

// The bypass path a game operations document names, in both of its forms: multi-link paths (hop
// sessions; the area's session is started on the first hop's ports of its links) or a plain
// server with a server per area (relay sessions). The manager's "tunnel" session logs in to the
// relay of the paths or the server, the area's session to the area's relay, and the bypass
// detection point, entry node and exit node are measured over them, labelled by the form. A
// second document ends the first one's logins; the engine's stop ends the rest.
// True when the running bypass detection point, entry node and exit node have each taken an answer
// (the live figures of the real-time report).
bool bypassAnswered(const DelayDetectionManager& manager)
{
    const nlohmann::json report = nlohmann::json::parse(manager.buildRealTimeReport(), nullptr, false);
    const nlohmann::json* bypass = report.contains("client_delay") ? &report["client_delay"] : nullptr;
    if (bypass == nullptr || !bypass->contains("bypass")) {
        return false;
    }
    bypass = &(*bypass)["bypass"];
    for (const char* kind : {"detection_point", "entry_node", "exit_node"}) {
        if (!bypass->contains(kind)) {
            return false;
        }
        const nlohmann::json& value = (*bypass)[kind];
        const nlohmann::json& record = value.is_array() ? value.front() : value;
        if (record.value("delay_min", -1) < 0) {
            return false;
        }
    }
    return true;
}

struct BypassCase {
    const char* name;
    bool multiLink;
    const char* logins; // the relay's counter of logins and of ended sessions
    const char* ends;
    const char* echoes; // of ICMP echoes it answered inside its tunnels
};

class BypassPathTest : public DelayDetectionReportTest, public ::testing::WithParamInterface<BypassCase> {};

TEST_P(BypassPathTest, IsMeasuredOverTheManagersOwnRelaySessions)
{
    const BypassCase& c = GetParam();
    ns->runInside([&] {
        kvtest::TestRelayOptions options = kvtest::relayOptions();
        options.hopUdpPorts = c.multiLink ? 1 : 0;
        options.extraArgs = {"--entry-ping-port", std::to_string(DelayDetectionManager::kEntryPingPort)};
        if (!c.multiLink) {
            // Relay sessions probe the fixed control ports (those of the settings), both relays' here.
            options.extraArgs.insert(options.extraArgs.end(), {"--control-ports", "2080,7025"});
        }
        kvtest::TestRelay server(options);
        options.bind = "127.0.0.2";
        kvtest::TestRelay area(options);
        kvtest::configureClient();
        ClientConfig& main = Singleton<ClientConfigure>::instance()->defaultConfig();
        main.m_selectZoneFlag = "hk";
        main.m_serverAddress = "127.0.0.1";
        // The area relay sessions log in with the token the game's own session saved.
        Singleton<ClientConfigure>::instance()->m_authData = options.password;
        // No TLS port answers on the area's address: its session must find the ports it was given.
        ControlSettings settings = kvtest::relaySettings(server, std::make_shared<RelayTunnels>());
        settings.controlPorts = {2080, 7025};
        // A hop login still unanswered at the session's next tick starts again, and the relays count
        // every login: the sessions keep the real clock, whose tick (4 s for an area's session) a
        // login outlasts on a busy machine too (at 1/8 of it, half a second, one did not).
        settings.ticksPerSecond = 1024;
        installControlSettings(settings);

        DelayDetectionManager* manager = Singleton<DelayDetectionManager>::instance();
        DelayDetectionManager::Timing timing;
        timing.runDelay = std::chrono::milliseconds(10);
        timing.bypassStart = std::chrono::milliseconds(300);
        manager->setTiming(timing);
        manager->setGatewaySource([] { return std::string(); });
        ASSERT_TRUE(manager->initConfig(
            R"({"delay_detection":{"enable":true,"area":[{"tag":"hk","detection_ip":["127.0.0.2"]}]}})"));
        ASSERT_TRUE(manager->start(io, std::make_shared<NoRelayHub>()));
        ASSERT_TRUE(kvtest::runUntil(*io, [&] { return manager->isRunning(); }));

        const std::string value = c.multiLink
                                      ? R"({"multiLink":[)" + linkOf("127.0.0.1", 10, server) +
                                            R"(],"multiAreaLinks":[{"area":"hk","multiLink":[)" +
                                            linkOf("127.0.0.2", 5, area) + "]}]}"
                                      : R"({"server":{"address":"127.0.0.1"},)"
                                        R"("areaServerAddress":[{"address":"127.0.0.2","area":"hk","port":1}]})";
        const std::string document = R"({"gameId":2,"operations":[{"type":"delayDetection","value":)" + value + "}]}";
        handleGameOperations(document, 2, nullptr);
        ASSERT_NE(manager->gameCustomConfig(), nullptr);
        ASSERT_TRUE(kvtest::runUntil(*io, [&] { return bypassAnswered(*manager); }))
            << "server relay: " << server.command("counters") << "\narea relay: " << area.command("counters");
        EXPECT_GE(area.counter("pings_entry"), 1);
        EXPECT_GE(server.counter(c.echoes) + area.counter(c.echoes), 2);
        EXPECT_EQ(server.counter(c.logins), 1);
        EXPECT_EQ(area.counter(c.logins), 1);

        // The same document again: the sessions of the first one end before new ones log in, and
        // the bypass measurements start again over the new ones.
        handleGameOperations(document, 2, nullptr);
        EXPECT_TRUE(kvtest::runUntil(*io, [&] {
            return server.counter(c.ends) == 1 && area.counter(c.ends) == 1 && server.counter(c.logins) == 2 &&
                   area.counter(c.logins) == 2 && bypassAnswered(*manager);
        })) << server.command("counters");

        const nlohmann::json statistics = nlohmann::json::parse(manager->stop());
        EXPECT_TRUE(kvtest::runUntil(*io, [&] { return server.counter(c.ends) == 2 && area.counter(c.ends) == 2; }))
            << "the engine's stop ends the bypass logins";
        const nlohmann::json& bypass = statistics["client_delay"][0]["bypass"];
        EXPECT_EQ(bypass["multi_hop"], true) << "the main game has no multi-link paths";
        // One record per document's sessions.
        for (const char* kind : {"detection_point", "entry_node", "exit_node"}) {
            ASSERT_EQ(bypass[kind].size(), 2u) << kind << ": " << statistics.dump();
            for (const nlohmann::json& record : bypass[kind]) {
                EXPECT_EQ(record["from"], c.multiLink ? "multi" : "no-multi") << record.dump();
                EXPECT_GE(record["ping_count"].get<int>(), 1) << record.dump();
                EXPECT_GE(record["delay_min"].get<int>(), 0) << "an answer was taken: " << record.dump();
            }
        }
        EXPECT_EQ(bypass["entry_node"][1]["ping_ip"], "127.0.0.2") << "the area's entry node";
        EXPECT_EQ(bypass["detection_point"][1]["ping_ip"], "127.0.0.2");
        io->restart();
        io->run_for(std::chrono::milliseconds(50));
    });
    installControlSettings(ControlSettings());
    Singleton<DelayDetectionManager>::resetInstance();
}

INSTANTIATE_TEST_SUITE_P(
    Forms, BypassPathTest,
    ::testing::Values(BypassCase{"MultiLinkPaths", true, "hop_logins", "hop_stop_notices", "hop_icmp_echoes"},
                      BypassCase{"PlainServer", false, "auth_successes", "terminates", "icmp_echoes"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvproxy
