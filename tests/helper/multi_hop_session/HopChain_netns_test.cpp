// A game carried over a chain of two relays: the daemon in the game namespace logs in to the entry
// relay with the chain's node list, the entry logs in to the exit relay, and every flow of the
// game crosses both (the entry has no route to the servers). TCP, UDP and ICMP exchanges are
// compared byte for byte by the demonstration's game programs; each relay's counters show which
// part of the chain it played.
#include <gtest/gtest.h>

#include "support/GamePath.h"

namespace {

using namespace std::chrono_literals;
using kvtest::GamePath;
using kvtest::GamePathOptions;

std::string lastLine(const std::string& text)
{
    std::string output = text;
    while (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    const size_t at = output.rfind('\n');
    return at == std::string::npos ? output : output.substr(at + 1);
}

TEST(HopChainNetns, TcpUdpAndIcmpCrossBothRelays)
{
    KV_REQUIRE_NETNS();
    GamePathOptions options;
    options.hopChain = true;
    GamePath path(options);
    ASSERT_FALSE(HasFailure());
    path.startConnected();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(path.relayCounter("hop_logins"), 1);
    EXPECT_EQ(path.exitRelayCounter("hop_middle_logins"), 1);

    const kvtest::CommandResult tcp =
        path.game({"tcp", GamePath::kServerAddress, "7000", "--size", "2000000", "--timeout", "10"});
    EXPECT_EQ(tcp.status, 0) << tcp.output;
    EXPECT_EQ(lastLine(tcp.output).rfind("OK", 0), 0u) << tcp.output;
    EXPECT_GE(path.relayCounter("hop_streams_forwarded"), 1);
    EXPECT_GE(path.exitRelayCounter("hop_streams"), 1);
    EXPECT_GE(path.exitRelayCounter("hop_stream_bytes_up"), 2000000);

    const kvtest::CommandResult udp =
        path.game({"udp", GamePath::kServerAddress, "7001", "--count", "300", "--timeout", "10"});
    EXPECT_EQ(udp.status, 0) << udp.output;
    EXPECT_EQ(lastLine(udp.output).rfind("OK", 0), 0u) << udp.output;
    EXPECT_GE(path.relayCounter("hop_links_forwarded"), 1);
    EXPECT_GE(path.exitRelayCounter("hop_datagrams_in"), 300);

    const kvtest::CommandResult ping = path.gameNamespace().exec(
        {"ping", "-n", "-c", "5", "-i", "0.2", "-w", "30", "-s", "200", GamePath::kServerAddress}, 30s);
    EXPECT_EQ(ping.status, 0) << ping.output;
    EXPECT_NE(ping.output.find(" 5 received"), std::string::npos) << ping.output;
    EXPECT_GE(path.exitRelayCounter("hop_icmp_echoes"), 5);

    EXPECT_TRUE(path.disconnect()) << path.helper()->log();
    EXPECT_EQ(path.relayCounter("hop_stop_notices"), 1);
}

} // namespace
