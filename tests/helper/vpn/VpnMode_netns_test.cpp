// The VPN mode end to end: the daemon started as the app starts it, in client mode 2 (control mode
// 1), logs in to the test's VPN server (tests/vpn/vpn_server.py, written from the protocol apart
// from the engine's codec) in the relay's namespace, brings its tun device up, and carries the
// game namespace's echo requests to the server as data messages with the VPN address as their
// source; the server answers them. Packets above the fragmentation threshold travel as two
// fragments both ways. The logout reaches the server at the stop.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "support/BackgroundProcess.h"
#include "support/Eventually.h"
#include "support/GamePath.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace {

using kvtest::GamePath;
using kvtest::GamePathOptions;
using namespace std::chrono_literals;

class VpnServer {
public:
    VpnServer(const GamePath& path, const std::string& folder) : m_counters(folder + "/vpn-counters.json")
    {
        path.relayNamespace().runInside([&] {
            m_process = std::make_unique<kvtest::BackgroundProcess>(
                std::vector<std::string>{
                    "/usr/bin/python3", std::string(kvtest::testSourceDir()) + "/vpn/vpn_server.py", "--bind",
                    GamePath::kRelayAddress, "--port", "7028", "--key", "4be07a1fd3c86e20b9f1a7c4e6d05f38", "--vip",
                    "10.8.0.2", "--counters", m_counters},
                folder + "/vpn-server.log");
        });
        EXPECT_TRUE(kvtest::eventually([&] { return kvtest::fileExists(m_counters); }))
            << kvtest::readText(folder + "/vpn-server.log");
    }
    nlohmann::json counters() const { return nlohmann::json::parse(kvtest::readText(m_counters), nullptr, false); }
    int64_t counter(const std::string& name) const
    {
        const nlohmann::json all = counters();
        return all.is_object() && all.contains(name) ? all[name].get<int64_t>() : -1;
    }

private:
    std::string m_counters;
    std::unique_ptr<kvtest::BackgroundProcess> m_process;
};

TEST(VpnModeNetns, EchoesGoThroughTheVpnServerWholeAndInFragments)
{
    KV_REQUIRE_NETNS();
    GamePathOptions options;
    options.startSettings = {{"/client/mode", "2"}};
    GamePath path(options);
    ASSERT_FALSE(HasFailure());
    VpnServer server(path, path.file(""));
    ASSERT_FALSE(HasFailure());
    path.startConnected();
    ASSERT_FALSE(HasFatalFailure());
    // The server writes its counters out after it answers, so an answer can come before the
    // file shows it.
    EXPECT_TRUE(kvtest::eventually([&] { return server.counter("logins") == 1; }, kvtest::kLoadedWait))
        << server.counters().dump();
    EXPECT_EQ(server.counters()["login"]["user-name"], "player");
    EXPECT_EQ(server.counters()["login"]["client-mode"], "TUN");
    // The tun device came up with the address and mask the server assigned.
    const std::string addresses = path.gameNamespace().execOrFail({"ip", "-o", "-4", "addr", "show"});
    EXPECT_NE(addresses.find("inet 10.8.0.2/24"), std::string::npos) << addresses;

    // Small echoes go whole; 1300 bytes of payload make a packet above the 1200-byte threshold,
    // sent in two fragments and answered in two.
    for (const char* size : {"56", "1300"}) {
        const kvtest::CommandResult ping = path.gameNamespace().exec(
            {"ping", "-n", "-c", "3", "-i", "0.2", "-w", "30", "-s", size, GamePath::kServerAddress}, 30s);
        EXPECT_EQ(ping.status, 0) << size << "\n" << ping.output << "\n" << path.helper()->log();
    }
    EXPECT_TRUE(kvtest::eventually(
        [&] {
            return server.counter("echoes") >= 6 && server.counter("fragments_in") >= 6 &&
                   server.counter("fragments_out") >= 6;
        },
        kvtest::kLoadedWait))
        << server.counters().dump();
    EXPECT_EQ(server.counter("wrong_source"), 0) << "the address translation did not apply";
    EXPECT_EQ(server.counter("bad_checks"), 0);

    // The login brought the VPN interface up beside the gateway's; the stop takes it down.
    EXPECT_NE(path.helper()->log().find("vpn stack up, address:10.8.0.2"), std::string::npos);
    EXPECT_TRUE(path.disconnect()) << path.helper()->log();
    EXPECT_NE(path.helper()->log().find("vpn stack down"), std::string::npos);
    EXPECT_TRUE(kvtest::eventually([&] { return server.counter("logouts") == 1; }, kvtest::kLoadedWait));
}

} // namespace
