// The helper daemon logging in to a relay: a start document sent over the service channel names
// the test relay, which listens on the relay's own control ports inside a network namespace the
// test makes (the daemon runs there too), and the outcome reaches the message folder. In tun mode
// the daemon brings its tun device up in that namespace, the app sees the connected status over
// the service channel, and the stop leaves the namespace's addresses, routes and resolver file as
// they were. Once online, the ping lines' delay reports reach the message folder.
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/channel/ServiceChannelClient.h"
#include "support/Eventually.h"
#include "support/FolderWatch.h"
#include "support/HelperProcess.h"
#include "support/NetNamespace.h"
#include "support/TestPaths.h"
#include "support/TestRelay.h"

namespace {

using namespace std::chrono_literals;
using kvtest::HelperProcess;
using kvtest::NetNamespace;
using kvtest::TestRelay;
using platform::ServiceChannelClient;
using platform::ServiceReply;

const char* kStatus = "kAccStatusChangeMessageNotification";

// The start document of client mode `mode`: 6 (control mode 3) carries no tun device, 0 brings the
// tun device up.
std::string startDocument(int mode, const std::string& relayAddress)
{
    std::ifstream file(std::string(kvtest::testSourceDir()) + "/helper/client/fixtures/engine/start_mode0.json");
    std::stringstream text;
    text << file.rdbuf();
    std::string document = text.str();
    // The relay is in the daemon's namespace; the relay's password is the client's.
    document.replace(document.find("203.0.113.10"), 12, relayAddress);
    document.replace(document.find("hunter2-secret"), 14, "secret");
    document.replace(document.find("\"mode\": 0"), 9, "\"mode\": " + std::to_string(mode));
    return document;
}

class RelayLogin : public ::testing::Test {
protected:
    void startAll(std::vector<std::string> switches, int mode = 6, const std::string& relayAddress = "127.0.0.1")
    {
        if (!ns) {
            ns = std::make_unique<NetNamespace>("relay");
        }
        ASSERT_TRUE(ns->valid());
        kvtest::TestRelayOptions options;
        options.switches = std::move(switches);
        options.bind = relayAddress;
        // The relay's own control ports, and the ping responders of the local ping line.
        options.extraArgs = {"--control-ports", "2080,7025,9999,2099", "--ping-ports", "9993,9997,9995"};
        ns->runInside([&] { relay = std::make_unique<TestRelay>(options); });
        ns->runInside([&] { started = helper.start(); });
        ASSERT_TRUE(started);
        std::string error;
        kvtest::eventually([&] { return client.connect(helper.socketPath(), error); });
        watch = std::make_unique<kvtest::FolderWatch>(helper.messageFolder());
        std::optional<ServiceReply> reply =
            client.call("startConfig", "[" + startDocument(mode, relayAddress) + ", null]", kvtest::kLoadedWait, error);
        ASSERT_TRUE(reply) << error;
        EXPECT_EQ(reply->replyJson, "\"start\"");
    }
    void TearDown() override
    {
        client.close();
        helper.waitExit(kvtest::kLoadedWait);
        if (relay) {
            ns->runInside([&] { relay.reset(); });
        }
    }
    // Polls the relay (inside the namespace) until the counter reaches the value.
    bool waitCounter(const std::string& name, int64_t value)
    {
        return kvtest::eventually([&] { return relayCounter(name) == value; });
    }
    std::string call(const std::string& method, const std::string& args)
    {
        std::string error;
        std::optional<ServiceReply> reply = client.call(method, args, kvtest::kLoadedWait, error);
        return !reply ? "<" + error + ">" : reply->noReply ? "<no reply>" : reply->replyJson;
    }
    int64_t relayCounter(const std::string& name)
    {
        int64_t value = 0;
        ns->runInside([&] { value = relay->counter(name); });
        return value;
    }

    std::unique_ptr<NetNamespace> ns;
    std::unique_ptr<TestRelay> relay;
    HelperProcess helper;
    bool started = false;
    ServiceChannelClient client;
    std::unique_ptr<kvtest::FolderWatch> watch;
};

TEST_F(RelayLogin, StartDocumentLogsTheEngineInToTheRelay)
{
    KV_REQUIRE_NETNS();
    startAll({});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitCounter("auth_successes", 1)) << helper.log();
    // Probed first, then logged in on a control port with the start document's credentials.
    EXPECT_GE(relayCounter("tcp_probes"), 1);
    // The data ports answered too: the session is online and tells the engine client.
    EXPECT_TRUE(kvtest::eventually([&] {
        return helper.log().find("user auth success, mode:3, gameid:5, server:127.0.0.1") != std::string::npos;
    })) << helper.log();
    const std::vector<std::string> statuses = watch->collect(2s, R"("eventName":"AUTH_FAILED")");
    for (const std::string& status : statuses) {
        EXPECT_EQ(status.find("FAILED"), std::string::npos) << status;
    }
}

TEST_F(RelayLogin, RefusedLoginReachesTheAppWithItsCode)
{
    KV_REQUIRE_NETNS();
    startAll({"refuse_auth=1"});
    ASSERT_FALSE(HasFatalFailure());
    // Pulled as the app pulls them, each status once and in the order written: a watch of the folder
    // may read the file only once the next status (the engine's stop) has replaced it.
    std::string refused;
    EXPECT_TRUE(kvtest::eventually([&] {
        refused = call("getMessage", std::string("[\"") + kStatus + "\"]");
        return refused.find("AUTH_FAILED") != std::string::npos;
    })) << helper.log();
    EXPECT_NE(refused.find(R"("eventName":"AUTH_FAILED","code":259904)"), std::string::npos) << refused;
}

TEST_F(RelayLogin, PingLineReportsReachTheApp)
{
    KV_REQUIRE_NETNS();
    startAll({});
    ASSERT_FALSE(HasFatalFailure());
    // The first report follows the second 3-second step of the ping lines.
    const std::vector<std::string> reports =
        watch->collect(kvtest::kLoadedWait, R"("eventName":"DELAY_DETECTION_CURRENT")");
    ASSERT_FALSE(reports.empty()) << helper.log();
    const std::string& report = reports.back();
    EXPECT_NE(report.find(R"("type":"network","eventName":"DELAY_DETECTION_CURRENT","errorCode":0)"), std::string::npos)
        << report;
    EXPECT_NE(report.find(R"("ip":"127.0.0.1")"), std::string::npos) << report;
    // Both lines reached the node: straight on the ping port, and through a UDP tunnel to itself.
    EXPECT_GE(relayCounter("pings_local"), 1);
    EXPECT_GE(relayCounter("pings_tunnel"), 1);
}

// What the engine may change in the namespace: links, addresses, routes of every table.
std::string namespaceState(const NetNamespace& ns)
{
    return ns.ipState({"-o", "link", "show"}) + ns.ipState({"-o", "addr", "show"}) +
           ns.ipState({"-4", "route", "show", "table", "all"}) + ns.ipState({"-6", "route", "show", "table", "all"});
}

std::string readFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST_F(RelayLogin, TunModeReachesConnectedAndTheStopLeavesNothingBehind)
{
    KV_REQUIRE_NETNS();
    // The daemon's namespace reaches the outside through a gateway namespace: the tun device's
    // routes keep the way to it.
    ns = std::make_unique<NetNamespace>("relay");
    NetNamespace gateway("relaygw");
    kvtest::VethPair veth(*ns, "10.203.0.1/24", gateway, "10.203.0.2/24");
    ns->execOrFail({"ip", "route", "add", "default", "via", "10.203.0.2"});
    // The kernel adds the link-local address's route once duplicate detection has ended.
    EXPECT_TRUE(kvtest::eventually([&] { return ns->execOrFail({"ip", "-6", "addr", "show", "tentative"}).empty(); }));
    const std::string before = namespaceState(*ns);
    const std::string resolverBefore = readFile(helper.resolvConfPath());
    const std::string hostResolverBefore = readFile("/etc/resolv.conf");

    // The engine binds its relay sockets to the namespace's primary interface (the veth), so that
    // they never enter its own tun device: the relay listens on that interface's address, which such
    // a socket reaches, where the loopback address is out of its reach.
    startAll({}, 0, "10.203.0.1");
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> statuses = watch->collect(kvtest::kLoadedWait, R"("eventName":"CONNECTED")");
    ASSERT_FALSE(statuses.empty()) << helper.log();
    ASSERT_NE(statuses.back().find(R"("eventName":"CONNECTED")"), std::string::npos) << statuses.back() << "\n"
                                                                                     << helper.log();
    // The app pulls the statuses over the service channel, each in the order written, the last
    // again once none waits: connecting, then connected (status 1; later speed reports keep it).
    std::vector<std::string> pulled;
    for (int pull = 0; pull < 8 && (pulled.empty() || pulled.back().find(R"("status":1)") == std::string::npos);
         ++pull) {
        pulled.push_back(call("getMessage", std::string("[\"") + kStatus + "\"]"));
    }
    ASSERT_FALSE(pulled.empty());
    EXPECT_NE(pulled.back().find(R"("status":1)"), std::string::npos) << pulled.back();
    // The device is up in the daemon's namespace and its DNS setting went to the daemon's resolver
    // file, not the host's.
    EXPECT_NE(ns->execOrFail({"ip", "-o", "addr", "show"}).find("utun0"), std::string::npos);
    EXPECT_NE(readFile(helper.resolvConfPath()), resolverBefore);
    EXPECT_EQ(readFile("/etc/resolv.conf"), hostResolverBefore);

    EXPECT_EQ(call("disconnect", "[]"), "\"disconnect\"");
    EXPECT_FALSE(watch->collect(kvtest::kLoadedWait, R"("eventName":"IDLE")").empty()) << helper.log();
    client.close();
    EXPECT_TRUE(helper.waitExit(kvtest::kLoadedWait)) << helper.log();
    EXPECT_EQ(before, namespaceState(*ns));
    EXPECT_EQ(readFile(helper.resolvConfPath()), resolverBefore);
    EXPECT_EQ(readFile("/etc/resolv.conf"), hostResolverBefore);
}

} // namespace
