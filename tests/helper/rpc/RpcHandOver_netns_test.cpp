// The hand-over mode end to end: the daemon started as the app starts it, in control mode 2, takes
// the flows that the test's hand-over peer (tests/rpc/handover_peer.py, the local component) passes
// it on the rpc endpoint and carries each through the test relay or straight out, as the divert
// rules say, to the game server and back. Which way a flow went is read from the relay's counters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GamePath.h"
#include "support/TestPaths.h"

namespace {

using kvtest::GamePath;
using kvtest::GamePathOptions;
using namespace std::chrono_literals;

constexpr const char* kRpc = "127.0.0.1:9107";

const std::vector<std::string> kStreamCounters = {"tunnel_bytes_"};

// Everything through the relay except the second server's address; DNS questions through the relay.
const char* const kDivert =
    R"({"divert":{"apiVersion":"1","dns":{"defaultOutTag":"tunnel","servers":[],"routing":)"
    R"({"defaultOutTag":"tunnel","rules":[{"outTag":"local","ip":["10.77.2.3/32"]}]}}},)"
    R"("cn2":{"server":{"username":"","server_addr":"","download_server_addr":"","portList":[],"cn2Addrs":[],)"
    R"("cn2DownloadAddrs":[],"bgpAddrs":[],"cn2Check":0,"cn2DnCheck":0}}})";

kvtest::CommandResult handOver(const GamePath& path, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(kvtest::testSourceDir()) + "/rpc/handover_peer.py",
                                     "--rpc", kRpc};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return path.gameNamespace().exec(argv, 30s);
}

// The daemon in control mode 2, its hand-over endpoint at kRpc.
GamePathOptions handOverOptions()
{
    GamePathOptions options;
    options.startSettings = {{"/client/mode", "13"}, {"/rpc", R"({"address":"127.0.0.1","port":9107})"}};
    options.divert = kDivert;
    return options;
}

#define EXPECT_HANDED_OVER(result)                                                                                     \
    do {                                                                                                               \
        const kvtest::CommandResult r_ = (result);                                                                     \
        EXPECT_EQ(r_.status, 0) << r_.output;                                                                          \
        EXPECT_NE(r_.output.find("OK "), std::string::npos) << r_.output;                                              \
    } while (0)

TEST(RpcHandOverNetns, FlowsGoThroughTheRelayOrStraightOutAsTheRulesSay)
{
    KV_REQUIRE_NETNS();
    GamePath path(handOverOptions());
    ASSERT_FALSE(HasFailure());
    const std::string before = path.machineState();
    path.startConnected();
    ASSERT_FALSE(HasFatalFailure());

    // TCP with the header, and announced by a bind request, through the relay.
    int64_t bytes = path.relayCounters(kStreamCounters);
    EXPECT_HANDED_OVER(handOver(path, {"tcp", GamePath::kServerAddress, "7000", "--size", "300000"}));
    EXPECT_HANDED_OVER(handOver(path, {"tcp", GamePath::kServerAddress, "7000", "--size", "300000", "--bind"}));
    EXPECT_GE(path.relayCounters(kStreamCounters) - bytes, 4 * 300000) << "TCP did not cross the relay";

    // The second server's address goes straight out.
    bytes = path.relayCounters(kStreamCounters);
    EXPECT_HANDED_OVER(handOver(path, {"tcp", GamePath::kSecondServerAddress, "7000", "--size", "100000"}));
    EXPECT_EQ(path.relayCounters(kStreamCounters) - bytes, 0) << "the local flow crossed the relay";

    // Datagrams: a header on each, and a header once.
    // Counted per target: the relay's own answers to the engine's ping-line datagrams come any time.
    const std::string toServer = std::string("udp_to_") + GamePath::kServerAddress;
    const std::string toSecondServer = std::string("udp_to_") + GamePath::kSecondServerAddress;
    const int64_t datagrams = path.relayCounter(toServer);
    EXPECT_HANDED_OVER(handOver(path, {"udp", GamePath::kServerAddress, "7001", "--count", "30"}));
    EXPECT_HANDED_OVER(handOver(path, {"udp", GamePath::kServerAddress, "7001", "--count", "30", "--once"}));
    EXPECT_GE(path.relayCounter(toServer) - datagrams, 60);
    EXPECT_HANDED_OVER(handOver(path, {"udp", GamePath::kSecondServerAddress, "7001", "--count", "10"}));
    EXPECT_EQ(path.relayCounter(toSecondServer), 0) << "the local flow crossed the relay";

    // A DNS question whose header came alone, answered through the relay.
    const kvtest::CommandResult dns = handOver(path, {"dns", GamePath::kServerAddress, "fast.game.test"});
    EXPECT_HANDED_OVER(dns);
    EXPECT_NE(dns.output.find(GamePath::kServerAddress), std::string::npos) << dns.output;

    // Echo requests through the relay.
    const int64_t echoes = path.relayCounter("icmp_echoes");
    EXPECT_HANDED_OVER(handOver(path, {"icmp", GamePath::kServerAddress, "--count", "5"}));
    EXPECT_GE(path.relayCounter("icmp_echoes") - echoes, 5);

    EXPECT_TRUE(path.disconnect()) << path.helper()->log();
    // The mode brings no tun device up: nothing of the machine was changed.
    EXPECT_EQ(path.machineState(), before);
}

// The UDP listener's sender filter lives in the helper's namespace exactly as long as the listener:
// it goes with a clean stop, and with a killed helper too (the kernel removes the table its socket
// owned), before the service's stop action runs.
TEST(RpcHandOverNetns, TheSenderFilterLivesAsLongAsTheListener)
{
    KV_REQUIRE_NETNS();
    GamePath path(handOverOptions());
    ASSERT_FALSE(HasFailure());
    const auto tables = [&path] { return path.gameNamespace().execOrFail({"nft", "list", "tables"}); };
    const std::string table = "table inet quillmoor_helper_rpc_9107\n";

    path.startConnected();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(tables(), table);
    EXPECT_TRUE(path.disconnect()) << path.helper()->log();
    EXPECT_EQ(tables(), "");

    path.startConnected();
    ASSERT_FALSE(HasFatalFailure());
    path.killHelper();
    EXPECT_EQ(tables(), "") << "the killed helper's table outlived it";
    path.startConnected();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(tables(), table);
    EXPECT_HANDED_OVER(handOver(path, {"udp", GamePath::kServerAddress, "7001", "--count", "5"}));
    path.killHelper();
    const kvtest::CommandResult stop = path.runUnitStopAction();
    EXPECT_EQ(stop.status, 0) << stop.output;
    EXPECT_EQ(tables(), "");
}

} // namespace
