// The whole product path: the daemon started as the app starts it, its engine capturing the game
// namespace's flows on a real tun device, deciding each, carrying it through the test relay (or
// straight out) to the game server and back, and taking everything back at stop. The game's
// programs are the demonstration's (scripts/demo/game_client.py): each exchange is checked byte
// for byte and prints one "OK ..." or "FAIL ..." line. Which way a flow went is read from the
// relay's own counters (in the VLESS mode, from the VLESS server's access log).
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/Eventually.h"
#include "support/GamePath.h"
#include "support/V2rayServer.h"

namespace {

using namespace std::chrono_literals;
using kvtest::GamePath;
using kvtest::GamePathOptions;

// The last line a game program printed: its result.
std::string resultLine(const kvtest::CommandResult& result)
{
    std::string output = result.output;
    while (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    const size_t lineStart = output.rfind('\n');
    return lineStart == std::string::npos ? output : output.substr(lineStart + 1);
}

#define EXPECT_GAME_OK(result)                                                                                         \
    do {                                                                                                               \
        const kvtest::CommandResult r_ = (result);                                                                     \
        EXPECT_EQ(r_.status, 0) << r_.output;                                                                          \
        EXPECT_EQ(resultLine(r_).rfind("OK", 0), 0u) << r_.output;                                                     \
    } while (0)

// The DNS server the engine wrote into the game's resolver file ("" when none).
std::string engineDnsServer(const GamePath& path)
{
    const std::string resolver = path.resolverText();
    const size_t at = resolver.find("nameserver ");
    return at == std::string::npos ? std::string() : resolver.substr(at + 11, resolver.find('\n', at) - at - 11);
}

const std::vector<std::string> kStreamCounters = {"tunnel_bytes_"};

// ---- each tunnel kind carries TCP, UDP and ICMP ----

struct TunnelCase {
    const char* name;
    GamePathOptions options;
    // The relay counters that move when the kind carries a flow of each protocol (the TCP flow's
    // bytes also move tunnel_bytes_up and tunnel_bytes_down).
    std::string tcpCounter;
    std::string udpCounter;
    std::string icmpCounter;
};

void PrintTo(const TunnelCase& tunnel, std::ostream* out)
{
    *out << tunnel.name;
}

class EndToEndTunnels : public ::testing::TestWithParam<TunnelCase> {
protected:
    void SetUp() override { KV_REQUIRE_NETNS(); }
};

TEST_P(EndToEndTunnels, TcpUdpAndIcmpComeBackByteForByte)
{
    const TunnelCase& tunnel = GetParam();
    GamePath path(tunnel.options);
    ASSERT_FALSE(HasFailure());
    path.startConnected();
    ASSERT_FALSE(HasFatalFailure());

    // A transfer large enough for many windows, compared whole on the way back; the client ends
    // its sending side after the data and still reads the whole answer.
    int64_t tunnels = path.relayCounter(tunnel.tcpCounter);
    int64_t before = path.relayCounters(kStreamCounters);
    EXPECT_GAME_OK(path.game({"tcp", GamePath::kServerAddress, "7000", "--size", "2000000", "--timeout", "10"}));
    EXPECT_GE(path.relayCounters(kStreamCounters) - before, 2 * 2000000) << "the TCP flow did not cross the relay";
    EXPECT_EQ(path.relayCounter(tunnel.tcpCounter) - tunnels, 1) << tunnel.tcpCounter;

    // A burst of request/answer datagrams, each compared.
    before = path.relayCounter(tunnel.udpCounter);
    EXPECT_GAME_OK(path.game({"udp", GamePath::kServerAddress, "7001", "--count", "300", "--timeout", "10"}));
    EXPECT_GE(path.relayCounter(tunnel.udpCounter) - before, 300) << "the UDP flow did not cross the relay";

    before = path.relayCounter(tunnel.icmpCounter);
    const kvtest::CommandResult ping = path.gameNamespace().exec(
        {"ping", "-n", "-c", "5", "-i", "0.2", "-w", "30", "-s", "200", "-p", "a5", GamePath::kServerAddress}, 30s);
    EXPECT_EQ(ping.status, 0) << ping.output;
    EXPECT_NE(ping.output.find(" 5 received"), std::string::npos) << ping.output;
    EXPECT_GE(path.relayCounter(tunnel.icmpCounter) - before, 5) << "the echoes did not cross the relay";

    EXPECT_TRUE(path.disconnect()) << path.helper()->log();
}

GamePathOptions kcpOptions()
{
    GamePathOptions options;
    options.startSettings = {{"/customProfile/kvproxy_game_config", R"({"enableKcp": true})"}};
    return options;
}

// TLS forced: TCP flows over TLS streams, UDP and ICMP flows as records inside TLS.
GamePathOptions tlsOptions()
{
    GamePathOptions options;
    options.tls = true;
    options.startSettings = {{"/client/force_use_tls", "true"}};
    return options;
}

// A relay with a TLS port but no UDP data port: TCP takes the TCP data port, UDP and ICMP flows
// travel as records inside TLS connections to port 443.
GamePathOptions tlsDatagramOptions()
{
    GamePathOptions options;
    options.tls = true;
    options.noUdpDataPort = true;
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EndToEndTunnels,
    ::testing::Values(TunnelCase{"RelayTcpAndUdp", {}, "tcp_tunnels", "udp_datagrams_in", "icmp_echoes"},
                      TunnelCase{"Kcp", kcpOptions(), "tcp_tunnels", "kcp_messages_in", "icmp_echoes"},
                      TunnelCase{"Tls", tlsOptions(), "tls_stream_tunnels", "tls_datagrams_in", "tls_datagrams_in"},
                      TunnelCase{"TlsDatagrams", tlsDatagramOptions(), "tcp_tunnels", "tls_datagrams_in",
                                 "tls_datagrams_in"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- divert rules: one destination through the relay, another straight out ----

struct RuleCase {
    const char* name;
    std::string divert;
    // Names asked of the engine's resolver before the flows (the rule learns addresses from the
    // answers).
    std::vector<std::string> resolve;
};

void PrintTo(const RuleCase& rule, std::ostream* out)
{
    *out << rule.name;
}

class EndToEndRules : public ::testing::TestWithParam<RuleCase> {
protected:
    void SetUp() override { KV_REQUIRE_NETNS(); }
};

TEST_P(EndToEndRules, OneAddressGoesThroughTheRelayTheOtherStraightOut)
{
    GamePathOptions options;
    options.divert = GetParam().divert;
    GamePath path(options);
    ASSERT_FALSE(HasFailure());
    path.startConnected();
    ASSERT_FALSE(HasFatalFailure());

    const std::string dnsServer = engineDnsServer(path);
    ASSERT_FALSE(dnsServer.empty()) << path.resolverText();
    for (const std::string& name : GetParam().resolve) {
        const kvtest::CommandResult answer = path.game({"dns", dnsServer, name, "--timeout", "5"});
        EXPECT_GAME_OK(answer);
    }

    int64_t before = path.relayCounters(kStreamCounters);
    EXPECT_GAME_OK(path.game({"tcp", GamePath::kServerAddress, "7000", "--size", "100000"}));
    EXPECT_GE(path.relayCounters(kStreamCounters) - before, 200000) << GamePath::kServerAddress << " went straight out";

    before = path.relayCounters(kStreamCounters);
    EXPECT_GAME_OK(path.game({"tcp", GamePath::kSecondServerAddress, "7000", "--size", "100000"}));
    EXPECT_EQ(path.relayCounters(kStreamCounters) - before, 0)
        << GamePath::kSecondServerAddress << " went through the relay";

    EXPECT_TRUE(path.disconnect()) << path.helper()->log();
}

// A versioned divert document: DNS questions through the relay, `routing` the routing section
// (inside "dns", the one place the check and the packet filter read it), no second-line (cn2)
// relay.
std::string divertDocument(const std::string& routing)
{
    return R"({"divert":{"apiVersion":"1","dns":{"defaultOutTag":"tunnel","servers":[],"routing":)" + routing + "}}," +
           R"("cn2":{"server":{"username":"","server_addr":"","download_server_addr":"","portList":[],"cn2Addrs":[],)"
           R"("cn2DownloadAddrs":[],"bgpAddrs":[],"cn2Check":0,"cn2DnCheck":0}}})";
}

INSTANTIATE_TEST_SUITE_P(
    Divert, EndToEndRules,
    ::testing::Values(
        // What plain.game.test answers with goes straight out; fast.game.test's answer takes the
        // default, the relay. Both questions go through the relay.
        RuleCase{
            "DomainRule",
            divertDocument(R"({"defaultOutTag":"tunnel","rules":[{"outTag":"local","domain":["plain.game.test"]}]})"),
            {"fast.game.test", "plain.game.test"}},
        // Everything through the relay except the second server's address.
        RuleCase{"AddressRule",
                 divertDocument(R"({"defaultOutTag":"tunnel","rules":[{"outTag":"local","ip":["10.77.2.3/32"]}]})"),
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- datagrams of every size, the empty keep-alive and the largest UDP payload among them ----

struct DatagramSizesCase {
    const char* name;
    GamePathOptions options;
    // The relay counter that moves when the kind carries the datagrams (exit relay's for a chain;
    // empty: the flow goes straight out and the relay sends nothing on to the game server).
    std::string counter;
    bool exitRelay;
    bool icmp; // echoes of the large sizes too
};

void PrintTo(const DatagramSizesCase& c, std::ostream* out)
{
    *out << c.name;
}

class EndToEndDatagramSizes : public ::testing::TestWithParam<DatagramSizesCase> {
protected:
    void SetUp() override { KV_REQUIRE_NETNS(); }
};

// Each size crosses whole both ways (the relay answers in fragments of the flow's MTU, the tun
// device in IP fragments), and the engine stays connected: a TCP flow after them still goes through.
TEST_P(EndToEndDatagramSizes, CrossWholeBothWaysAndTheEngineStaysConnected)
{
    const DatagramSizesCase& c = GetParam();
    GamePath path(c.options);
    ASSERT_FALSE(HasFailure());
    path.startConnected();
    ASSERT_FALSE(HasFatalFailure());

    auto counter = [&] {
        if (c.counter.empty()) {
            // Datagrams the relay sent on to the game server.
            return path.relayCounter(std::string("udp_to_") + GamePath::kServerAddress);
        }
        return c.exitRelay ? path.exitRelayCounter(c.counter) : path.relayCounter(c.counter);
    };
    const int64_t before = counter();
    EXPECT_GAME_OK(path.game({"udpsizes", GamePath::kServerAddress, "7001", "--sizes", "0,1,1472,8000,12000,65507",
                              "--count", "2", "--timeout", "5"},
                             120s));
    if (c.counter.empty()) {
        EXPECT_EQ(counter() - before, 0) << "the datagrams went through a relay";
    } else {
        EXPECT_GE(counter() - before, 12) << "the datagrams did not cross the relay";
    }
    if (c.icmp) {
        for (const char* size : {"12000", "65507"}) {
            const kvtest::CommandResult ping = path.gameNamespace().exec(
                {"ping", "-n", "-c", "2", "-i", "0.2", "-w", "30", "-s", size, GamePath::kServerAddress}, 40s);
            EXPECT_NE(ping.output.find(" 2 received"), std::string::npos) << size << "\n" << ping.output;
        }
    }
    EXPECT_GAME_OK(path.game({"tcp", GamePath::kServerAddress, "7000", "--size", "100000", "--timeout", "10"}));
    EXPECT_EQ(path.helper()->log().find("main run failed"), std::string::npos) << path.helper()->log();
    EXPECT_TRUE(path.disconnect()) << path.helper()->log();
}

GamePathOptions hopChainOptions()
{
    GamePathOptions options;
    options.hopChain = true;
    return options;
}

GamePathOptions straightOutOptions()
{
    GamePathOptions options;
    options.divert = divertDocument(R"({"defaultOutTag":"tunnel","rules":[{"outTag":"local","ip":["10.77.2.2/32"]}]})");
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EndToEndDatagramSizes,
    ::testing::Values(DatagramSizesCase{"RelayUdp", {}, "udp_datagrams_in", false, true},
                      DatagramSizesCase{"Kcp", kcpOptions(), "kcp_messages_in", false, true},
                      DatagramSizesCase{"Tls", tlsOptions(), "tls_datagrams_in", false, true},
                      DatagramSizesCase{"TlsDatagrams", tlsDatagramOptions(), "tls_datagrams_in", false, true},
                      DatagramSizesCase{"HopChain", hopChainOptions(), "hop_datagrams_in", true, true},
                      DatagramSizesCase{"StraightOut", straightOutOptions(), "", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the VLESS mode: Debian's v2ray as the server ----

// The last word of a game program's result line ("OK dns name @server: 10.1.2.3").
std::string lastWord(const kvtest::CommandResult& result)
{
    const std::string line = resultLine(result);
    return line.substr(line.rfind(' ') + 1);
}

TEST(EndToEndVless, TcpGoesThroughTheServerByAddressAndByNameUdpStraightOut)
{
    KV_REQUIRE_NETNS();
    if (!kvtest::V2rayServer::installed()) {
        GTEST_SKIP() << "v2ray is not installed";
    }
    GamePathOptions options;
    options.vlessUserId = "b831381d-6324-4d53-ad4f-8cda48b30811";
    GamePath path(options);
    ASSERT_FALSE(HasFailure());
    path.startConnected();
    ASSERT_FALSE(HasFatalFailure());

    // By address: the server is asked for 10.77.2.2:7000.
    EXPECT_GAME_OK(path.game({"tcp", GamePath::kServerAddress, "7000", "--size", "2000000", "--timeout", "10"}));
    EXPECT_NE(path.vlessAccessLog().find(std::string("accepted tcp:") + GamePath::kServerAddress + ":7000"),
              std::string::npos)
        << path.vlessAccessLog();

    // By name: the engine answers the question itself with an address of its own, and a flow to that
    // address asks the server for the name, which only the server can resolve.
    const std::string dnsServer = engineDnsServer(path);
    ASSERT_FALSE(dnsServer.empty()) << path.resolverText();
    const kvtest::CommandResult answer = path.game({"dns", dnsServer, "plain.game.test", "--timeout", "5"});
    EXPECT_GAME_OK(answer);
    const std::string invented = lastWord(answer);
    EXPECT_EQ(invented.rfind("10.", 0), 0u) << resultLine(answer);
    EXPECT_GAME_OK(path.game({"tcp", invented, "7000", "--size", "100000", "--timeout", "10"}));
    EXPECT_NE(path.vlessAccessLog().find("accepted tcp:plain.game.test:7000"), std::string::npos)
        << path.vlessAccessLog();

    // The mode carries no UDP through the server: datagrams go straight out and come back.
    EXPECT_GAME_OK(path.game({"udp", GamePath::kServerAddress, "7001", "--count", "100", "--timeout", "10"}));

    EXPECT_TRUE(path.disconnect()) << path.helper()->log();
}

// ---- stop and restart ----

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override { KV_REQUIRE_NETNS(); }
};

TEST_F(EndToEnd, StopInTheMiddleOfADownloadEndsItAndLeavesNothingBehind)
{
    GamePath path;
    ASSERT_FALSE(HasFailure());
    const std::string before = path.machineState();
    path.startConnected();
    ASSERT_FALSE(HasFatalFailure());

    // A download far longer than the test waits for.
    const std::string log = path.file("download.log");
    auto download = path.gameInBackground(
        {"http", GamePath::kServerAddress, "8080", "--size", "400000000", "--timeout", "60"}, log);
    ASSERT_TRUE(kvtest::eventually([&] { return path.relayCounter("tunnel_bytes_down") > 200000; }))
        << "the download did not start through the relay\n"
        << kvtest::readText(log);

    EXPECT_TRUE(path.disconnect()) << path.helper()->log();
    // The stop ends the download (the engine resets its flows), not the client's own time-out.
    EXPECT_TRUE(kvtest::eventually([&] { return !download->running(); })) << kvtest::readText(log);
    EXPECT_NE(kvtest::readText(log).find("FAIL http"), std::string::npos) << kvtest::readText(log);
    EXPECT_EQ(kvtest::readText(log).find("timed out"), std::string::npos) << kvtest::readText(log);

    EXPECT_EQ(path.machineState(), before);
}

// How often the helper passed an event of this name to the app so far.
size_t eventsSeen(GamePath& path, const std::string& name)
{
    const std::string log = path.helper()->log();
    const std::string needle = "eventName:" + name + " ";
    size_t count = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(EndToEnd, ARelayRestartCarriesALiveFlowAgainWithinSecondsAndTheAppSeesIt)
{
    // The relay takes tunnels only of sessions it logged in: its restart forgets the old one. Its
    // heartbeat of ten minutes leaves the session no other way to notice the restart within the test
    // than its channel's end.
    GamePathOptions options;
    options.relaySwitches = {"known_sessions=true"};
    options.relayHeartbeat = "600,3";
    GamePath path(options);
    ASSERT_FALSE(HasFailure());
    path.startConnected();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GAME_OK(path.game({"tcp", GamePath::kServerAddress, "7000"}));

    // A game's running UDP flow: one socket, a datagram every 50 ms, for longer than the test.
    const std::string live = path.file("live.log");
    auto flow = path.gameInBackground({"udplive", GamePath::kServerAddress, "7001", "--seconds", "120"}, live);
    ASSERT_TRUE(kvtest::eventually([&] { return kvtest::readText(live).find("answering") != std::string::npos; }))
        << kvtest::readText(live);
    const size_t connecting = eventsSeen(path, "CONNECTING");
    const size_t connected = eventsSeen(path, "CONNECTED");

    path.restartRelay();
    // The lost control channel is noticed when it breaks, the session logs in to the new relay
    // process and the live flow registers again: it is answered again within seconds.
    EXPECT_TRUE(kvtest::eventually([&] { return kvtest::readText(live).find("resumed") != std::string::npos; }))
        << kvtest::readText(live) << "\n"
        << path.helper()->log();
    EXPECT_GE(path.relayCounter("auth_successes"), 1);
    EXPECT_GE(path.relayCounter("udp_datagrams_in"), 1) << "the live flow went around the relay";
    // The app was told: connecting while the relay was away, connected again after.
    EXPECT_GT(eventsSeen(path, "CONNECTING"), connecting);
    EXPECT_GT(eventsSeen(path, "CONNECTED"), connected);
    flow->stop();

    // New flows pass through the relay too.
    const int64_t before = path.relayCounter("tunnel_bytes_up");
    EXPECT_GAME_OK(path.game({"tcp", GamePath::kServerAddress, "7000", "--timeout", "5"}));
    EXPECT_GE(path.relayCounter("tunnel_bytes_up") - before, 65536);
    EXPECT_GAME_OK(path.game({"udp", GamePath::kServerAddress, "7001", "--count", "50"}));

    EXPECT_TRUE(path.disconnect()) << path.helper()->log();
}

TEST_F(EndToEnd, ADownloadTheRelayResetsEndsWithAResetNotAnEnd)
{
    GamePath path;
    ASSERT_FALSE(HasFailure());
    path.startConnected();
    ASSERT_FALSE(HasFatalFailure());

    const std::string log = path.file("download.log");
    auto download = path.gameInBackground(
        {"http", GamePath::kServerAddress, "8080", "--size", "400000000", "--timeout", "20"}, log);
    ASSERT_TRUE(kvtest::eventually([&] { return path.relayCounter("tunnel_bytes_down") > 200000; }))
        << kvtest::readText(log);
    // The relay fails mid-stream: the client must not take the bytes it got for the whole file.
    EXPECT_EQ(path.relayCommand("resetstreams"), "ok 1");
    EXPECT_TRUE(kvtest::eventually([&] { return !download->running(); })) << kvtest::readText(log);
    EXPECT_NE(kvtest::readText(log).find("Connection reset by peer"), std::string::npos) << kvtest::readText(log);

    EXPECT_TRUE(path.disconnect()) << path.helper()->log();
}

} // namespace
