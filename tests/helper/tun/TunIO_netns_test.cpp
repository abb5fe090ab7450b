// The tun device's packet I/O under a long transfer, as the game's programs use it: 50 MB echoed
// through the daemon's engine straight out to the game server (the divert rule sends the flow
// "local"), compared byte for byte, once with the device's offloads (large TCP segments read and
// written) and once in the plain form (one packet per read and write). The relay namespace, the
// hop between the game and the server, drops 1% of what it forwards, so retransmissions and
// segments out of order cross the engine both ways.
#include <chrono>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "support/GamePath.h"

namespace {

using namespace std::chrono_literals;
using kvtest::GamePath;

// Every TCP flow to the echo port goes straight out.
const char* const kStraightOut = R"({"divert": {"apiVersion": "1",
    "dns": {"defaultOutTag": "tunnel", "servers": [], "routing": {"defaultOutTag": "tunnel", "rules": []}},
    "tuple": [{"outTag": "local", "protocol": 6, "destPort": 7000}]},
  "cn2": {"server": {"username": "", "server_addr": "", "download_server_addr": "", "portList": [], "cn2Addrs": [],
                     "cn2DownloadAddrs": [], "bgpAddrs": [], "cn2Check": 0, "cn2DnCheck": 0}}})";

struct DeviceForm {
    const char* name;
    const char* offload; // the daemon's --tun-offload
    const char* logLine; // what the tun client says of the device it opened
};

class TunDataPath : public ::testing::TestWithParam<DeviceForm> {
protected:
    void SetUp() override { KV_REQUIRE_NETNS(); }
};

// Packets the relay namespace's loss rule dropped so far.
long droppedByTheHop(const GamePath& path)
{
    const kvtest::CommandResult listed = path.relayNamespace().exec({"nft", "list", "table", "inet", "kvtloss"}, 10s);
    std::smatch match;
    return std::regex_search(listed.output, match, std::regex("counter packets ([0-9]+)")) ? std::stol(match[1]) : -1;
}

TEST_P(TunDataPath, FiftyMegabytesByteForByteThroughALossyHop)
{
    kvtest::GamePathOptions options;
    options.divert = kStraightOut;
    options.helperArguments = {"--tun-offload", GetParam().offload};
    GamePath path(options);
    ASSERT_FALSE(HasFailure());
    const kvtest::NetNamespace& hop = path.relayNamespace();
    hop.execOrFail({"nft", "add", "table", "inet", "kvtloss"});
    hop.execOrFail({"nft", "add", "chain", "inet", "kvtloss", "forward", "{ type filter hook forward priority 0; }"});
    hop.execOrFail({"nft", "add", "rule", "inet", "kvtloss", "forward", "numgen", "random", "mod", "100", "<", "1",
                    "counter", "drop"});
    path.startConnected();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(path.helper()->log().find(GetParam().logLine), std::string::npos) << path.helper()->log();

    const int64_t relayed = path.relayCounters({"tunnel_bytes_"});
    const kvtest::CommandResult echo =
        path.game({"tcp", GamePath::kServerAddress, "7000", "--size", "50000000", "--timeout", "30"}, 120s);
    EXPECT_EQ(echo.status, 0) << echo.output;
    EXPECT_NE(echo.output.find("OK tcp"), std::string::npos) << echo.output;
    EXPECT_EQ(path.relayCounters({"tunnel_bytes_"}), relayed) << "the flow was to go straight out";
    // The hop's links join segments (GRO), so it forwards some thousands of packets of up to 64 KB
    // rather than 35,000 segments a way: the loss rule took its share of them, each drop a burst of
    // lost segments.
    EXPECT_GT(droppedByTheHop(path), 5);

    EXPECT_TRUE(path.disconnect()) << path.helper()->log();
}

INSTANTIATE_TEST_SUITE_P(Forms, TunDataPath,
                         ::testing::Values(DeviceForm{"Offload", "on", "large TCP segments both ways (offloads on)"},
                                           DeviceForm{"Plain", "off", "one packet at a time"}),
                         [](const ::testing::TestParamInfo<DeviceForm>& info) { return std::string(info.param.name); });

} // namespace
