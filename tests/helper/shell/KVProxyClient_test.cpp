/*
 * Checks how a prefix length becomes a dotted mask and how the engine bridge turns the engine's
 * tunnel set-up calls into settings for its delegate. A recording delegate notes each setting as
 * one line of text and gives back a preset answer, so the tests see both what was forwarded and
 * how that answer comes back to the engine. The last test covers a bridge whose delegate is gone
 * and whose engine was not initialised.
 */
#include "shell/KVProxyClient.h"

#include <gtest/gtest.h>

namespace kvshell {
namespace {

TEST(DottedMask, PrefixLengths)
{
    // 0 and 32 are the ends of the valid range and 33 lies just past it; 30 sets the top 30 bits,
    // which leaves 252 in the last byte.
    const std::pair<unsigned, std::string> cases[] = {{0, "0.0.0.0"},          {1, "128.0.0.0"},
                                                      {24, "255.255.255.0"},   {30, "255.255.255.252"},
                                                      {32, "255.255.255.255"}, {33, ""}};
    for (const auto& [prefix, mask] : cases) {
        EXPECT_EQ(dottedMask(prefix), mask) << prefix;
    }
}

// Records the settings the bridge forwards; answers what it is told to.
class SettingsDelegate : public KVVPNClientDelegate {
public:
    void clientEventName(const std::string&, int64_t, const std::string&) override {}
    void clientErrorName(const std::string&, bool, const std::string&) override {}
    void clientLogMessage(const std::string&) override {}
    void clientMutiTunnelData(const std::string&) override {}
    void clientPingData(const std::string&) override {}
    void tick() override {}
    void resetSettings() override {}
    bool addIPV4Address(const std::string& address, const std::string& mask, const std::string& gateway) override
    {
        calls.push_back("v4 " + address + " " + mask + " [" + gateway + "]");
        return answer;
    }
    bool addIPV4Route(const std::string& address, const std::string& mask, bool exclude) override
    {
        calls.push_back(std::string(exclude ? "exclude " : "route ") + address + " " + mask);
        return answer;
    }
    bool addIPV6Route(const std::string& address, unsigned prefix, bool exclude) override
    {
        calls.push_back("route6 " + address + "/" + std::to_string(prefix));
        return answer;
    }
    bool setProxyAutoConfigurationURL(const std::string& url) override
    {
        calls.push_back("pac " + url);
        return answer;
    }
    std::vector<std::string> calls;
    bool answer = true;
};

TEST(KVProxyClientBuilder, SettingsGoToTheDelegate)
{
    auto delegate = std::make_shared<SettingsDelegate>();
    KVProxyClient bridge(delegate, kvproxy::EngineOptions());
    EXPECT_TRUE(bridge.tun_builder_add_address("10.10.10.2", 24, "UNSPEC", false, false));
    EXPECT_TRUE(bridge.tun_builder_exclude_route("203.0.113.10", 32, -1, false));
    EXPECT_TRUE(bridge.tun_builder_reroute_gw(true, true, 0));
    // Turned down by the bridge itself: the delegate would answer true, and the list below holds
    // no entry for this text.
    EXPECT_FALSE(bridge.tun_builder_set_proxy_auto_config_url("not a url"));
    EXPECT_TRUE(bridge.tun_builder_set_proxy_auto_config_url("http://pac.example/proxy.pac"));
    EXPECT_FALSE(bridge.tun_builder_add_dns_server("1.1.1.1", false)) << "not implemented by the delegate";
    EXPECT_FALSE(bridge.tun_builder_add_wins_server("10.0.0.1"));
    EXPECT_EQ(delegate->calls,
              (std::vector<std::string>{"v4 10.10.10.2 255.255.255.0 []", "exclude 203.0.113.10 255.255.255.255",
                                        "route 0.0.0.0 0.0.0.0", "route6 ::/0", "pac http://pac.example/proxy.pac"}));
    // A failed IPv4 default route ends the reroute before IPv6.
    delegate->answer = false;
    delegate->calls.clear();
    EXPECT_FALSE(bridge.tun_builder_reroute_gw(true, true, 0));
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"route 0.0.0.0 0.0.0.0"}));
}

TEST(KVProxyClientBuilder, DelegateGoneAnswersFalse)
{
    auto delegate = std::make_shared<SettingsDelegate>();
    KVProxyClient bridge(delegate, kvproxy::EngineOptions());
    // Drops the one strong reference the test holds. The bridge must not keep the delegate alive:
    // otherwise the address below would be accepted, since the delegate's preset answer is true.
    delegate.reset();
    EXPECT_FALSE(bridge.tun_builder_add_address("10.10.10.2", 24, "", false, false));
    EXPECT_FALSE(bridge.startCn2("{}")) << "not initialised";
    EXPECT_EQ(bridge.pause(), 0);
    EXPECT_EQ(bridge.getConnectInfo(), kvproxy::ConnectInfo());
}

} // namespace
} // namespace kvshell
