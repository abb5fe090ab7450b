/*
 * Loads JSON profiles from fixture files into a ClientConfigure and checks what each one changes.
 * A table row names the fixtures to load in order, the game id to load them for, a check of the
 * result and the log lines expected. Most results land in a configuration record, while the
 * duplication rules and the ping match rules end up in two singletons, which the checks read
 * directly. The fixture class resets both singletons and registers the rule owner before a profile
 * is loaded.
 */
#include <functional>

#include <gtest/gtest.h>

#include "common/ClientConfigure.h"
#include "helper/client/ConfigFixtures.h"
#include "ping/DupProcessingHandler.h"
#include "ping/PingTrafficMatcher.h"
#include "ping/ProbeProfileRules.h"
#include "ping/ProcessingHandlerManager.h"

namespace kvproxy {
namespace {

// Gives null when no handler is registered under "dup" and also when the one found has another
// type. Rows use null to show that a profile set up no duplication rules. Ask again after each
// load instead of keeping the pointer.
const DupProcessingHandler* dupHandler()
{
    return dynamic_cast<const DupProcessingHandler*>(Singleton<ProcessingHandlerManager>::instance()->handler("dup"));
}

struct ProfileCase {
    const char* name;
    // All of them go into the same configuration, so a later fixture acts on what the earlier ones
    // left behind.
    std::vector<const char*> fixtures; // evaluated in order
    uint32_t gameId;                   // the evaluation's game id; 7 has a record of its own
    std::function<void(ClientConfigure&)> verify;
    // The full expected log in order. A row that leaves it out demands that nothing was logged.
    std::vector<std::string> lines = {};
};

const ProfileCase kCases[] = {
    {"scalars",
     {"scalars"},
     0,
     [](ClientConfigure& c) {
         EXPECT_EQ(c.m_tcpRateLimit, 0u);
         EXPECT_EQ(c.m_udpRateLimit, 384u); // negative: skipped
         EXPECT_FALSE(c.m_natOpen);
         EXPECT_EQ(c.m_mtu, 900);
         EXPECT_EQ(c.m_logLevel, 3u);
         EXPECT_EQ(c.m_gameArea, "eu");
         EXPECT_EQ(c.m_tcpSessionTimeout, 100u);
         EXPECT_EQ(c.m_udpSessionTimeout, 100u);
         EXPECT_EQ(c.m_rpcListenAddress, "127.0.0.1");
         EXPECT_EQ(c.m_rpcListenPort, 6000);
         EXPECT_EQ(c.m_confuse, 9u);
         EXPECT_FALSE(c.m_icmpOpen);
         EXPECT_EQ(c.m_kcpAliveDeadline, 30u);
         EXPECT_TRUE(c.m_enableTcpTimeout);
         EXPECT_TRUE(c.m_forceUseTls);
         EXPECT_FALSE(c.m_enableNoDelay);
         EXPECT_TRUE(c.m_enableProxyModeDNS);
     }},
    // Values of another kind, fractions, and numbers out of the field's range change nothing: an
    // MTU of 66936 and a port of 70000 are refused rather than cut to 16 bits.
    {"wrong_kinds",
     {"wrong_kinds"},
     0,
     [](ClientConfigure& c) {
         // Compared with a fresh record instead of literals, so this row keeps holding when a
         // set-up value changes.
         const ClientConfig fresh;
         EXPECT_EQ(c.m_mtu, fresh.m_mtu);
         EXPECT_EQ(c.m_tcpRateLimit, fresh.m_tcpRateLimit);
         EXPECT_EQ(c.m_udpRateLimit, fresh.m_udpRateLimit);
         EXPECT_EQ(c.m_tcpSessionTimeout, fresh.m_tcpSessionTimeout);
         EXPECT_TRUE(c.m_natOpen);
         EXPECT_EQ(c.m_rpcListenPort, 0);
         EXPECT_EQ(c.m_confuse, fresh.m_confuse);
         EXPECT_EQ(c.m_logLevel, fresh.m_logLevel);
     }},
    {"section_order",
     {"section_order"},
     0,
     [](ClientConfigure& c) {
         EXPECT_EQ(c.m_mtu, 1300);
         EXPECT_EQ(c.m_tcpSessionTimeout, 101u);
         EXPECT_EQ(c.m_gameArea, "as");
         EXPECT_EQ(c.m_rpcListenAddress, "10.0.0.1");
     }},
    {"game_section_array",
     {"game_section_array"},
     0,
     [](ClientConfigure& c) {
         EXPECT_EQ(c.m_mtu, 901);
         EXPECT_EQ(c.m_rpcListenPort, 7000);
     }},
    {"switches",
     {"switches"},
     0,
     [](ClientConfigure& c) {
         EXPECT_TRUE(c.m_enableQuicTunnel);
         EXPECT_TRUE(c.m_enableQuicFully);
         EXPECT_TRUE(c.m_enableKcp);
         EXPECT_TRUE(c.m_enableKcpFully);
         EXPECT_TRUE(c.m_enableUdpTunnel);
         EXPECT_TRUE(c.m_enableKcpTunnel);
         EXPECT_FALSE(c.m_enableHostMonitor);
         EXPECT_TRUE(c.m_enableTcpClose);
     }},
    {"dup_fixed",
     {"dup_fixed"},
     0,
     [](ClientConfigure& c) {
         // A fixed count is stored in the record and registers no handler. The dup_rulers row is
         // the reverse: m_fixedDup stays 0 and a handler holds the rules.
         EXPECT_EQ(c.m_fixedDup, 5);
         EXPECT_EQ(dupHandler(), nullptr);
     }},
    // Capped before narrowing: 256 does not wrap to 0.
    {"dup_fixed_256", {"dup_fixed_256"}, 0, [](ClientConfigure& c) { EXPECT_EQ(c.m_fixedDup, 5); }},
    {"dup_rulers",
     {"dup_rulers"},
     0,
     [](ClientConfigure& c) {
         EXPECT_EQ(c.m_fixedDup, 0);
         ASSERT_NE(dupHandler(), nullptr);
         // The log below reports 5 entries but accepts just the dup values 2, 4 and 3, in that
         // order. The handler keeps these three sorted by their first value, largest first, so
         // they come out as 4, 3, 2.
         const std::vector<DupRuler> expected = {{30.5f, 0.2f, 4}, {15, 0.1f, 3}, {10, 0.05f, 2}};
         EXPECT_EQ(dupHandler()->rulers(), expected);
     },
     {"debug: kcp dup set rules, size:5", "debug: kcp dup set rules, dup:2", "debug: kcp dup set rules, dup:4",
      "debug: kcp dup set rules, dup:3"}},
    {"dup_rulers_all_bad",
     {"dup_rulers", "dup_rulers_all_bad"},
     0,
     [](ClientConfigure&) {
         ASSERT_NE(dupHandler(), nullptr);
         // The handler from the first fixture is still there, but its three rules are gone: a list
         // without one usable entry replaces the old rules with none. An empty list loaded alone,
         // as in dup_rulers_empty, does not even create the handler.
         EXPECT_TRUE(dupHandler()->rulers().empty());
     },
     {"debug: kcp dup set rules, size:5", "debug: kcp dup set rules, dup:2", "debug: kcp dup set rules, dup:4",
      "debug: kcp dup set rules, dup:3", "debug: kcp dup set rules, size:1"}},
    {"dup_rulers_empty", {"dup_rulers_empty"}, 0, [](ClientConfigure&) { EXPECT_EQ(dupHandler(), nullptr); }},
    {"haproxy",
     {"haproxy"},
     0,
     [](ClientConfigure& c) {
         ASSERT_EQ(c.m_haProxy.size(), 1u);
         // Compares the whole entry, so an address, port or tag too many fails as well.
         EXPECT_EQ(c.m_haProxy[0], (HaProxyConfig{{"198.51.100.1", "198.51.100.2"}, {443}, "hk"}));
     }},
    {"haproxy_empty", {"haproxy", "haproxy_empty"}, 0, [](ClientConfigure& c) { EXPECT_TRUE(c.m_haProxy.empty()); }},
    {"mobile_cdn_partial", {"mobile_cdn_partial"}, 0, [](ClientConfigure& c) { EXPECT_TRUE(c.m_mobile_cdn.empty()); }},
    // Stored in the main record even for another game's profile.
    {"mobile_cdn",
     {"mobile_cdn"},
     7,
     [](ClientConfigure& c) {
         // The member holds JSON as text, so key order and spacing count here. The unrelated
         // "extra" part is kept along with the rest.
         EXPECT_EQ(c.m_mobile_cdn,
                   R"({"dnsResponseReplace":[{"domain":"a.example","ip":"192.0.2.1"}],"dnsCache":[],"extra":{"k":1}})");
         EXPECT_TRUE(c.getGameConfig(7).m_mobile_cdn.empty());
     }},
    {"traffic",
     {"traffic", "traffic_again"},
     7,
     [](ClientConfigure& c) {
         // One profile writes to two records: protocols, ports and match rules go to game 7's own
         // record, while the traffic numbers and sizes go to the main one.
         const ClientConfig& game = c.getGameConfig(7);
         EXPECT_EQ(game.m_dataTrafficProtocols, (std::set<uint32_t>{1, 6, 17}));
         EXPECT_EQ(game.m_destPorts, (std::set<uint32_t>{1000, 2000}));
         EXPECT_EQ(game.m_gameStartMatchRule, "s2");
         EXPECT_EQ(game.m_isGameMatchRule, "g2");
         EXPECT_TRUE(game.m_dataTrafficNum.empty());
         EXPECT_EQ(c.m_dataTrafficNum, (std::map<std::string, uint32_t>{{"gamea", 3}, {"gameb", 9}}));
         EXPECT_EQ(c.m_dataTrafficSize, (std::map<std::string, uint32_t>{{"gamea", 100}, {"gameb", 900}}));
     }},
    {"traffic_incomplete",
     {"traffic_incomplete"},
     0,
     [](ClientConfigure& c) {
         // An incomplete section is dropped as a whole, with no part of it stored.
         EXPECT_TRUE(c.m_dataTrafficNum.empty());
         EXPECT_TRUE(c.m_destPorts.empty());
         EXPECT_TRUE(c.m_gameStartMatchRule.empty());
     }},
    {"ping_match_bad",
     {"ping_match_bad"},
     0,
     [](ClientConfigure&) { EXPECT_TRUE(Singleton<PingTrafficMatcher>::instance()->configError()); },
     {"error: parse ping traffic match rules error"}},
    {"ping_match",
     {"ping_match"},
     0,
     [](ClientConfigure&) {
         // Both conditions matter: a matcher can be free of errors and still not be enabled.
         EXPECT_FALSE(Singleton<PingTrafficMatcher>::instance()->configError());
         EXPECT_TRUE(Singleton<PingTrafficMatcher>::instance()->isEnable());
     }},
    {"not_json", {"not_json"}, 0, [](ClientConfigure& c) { EXPECT_EQ(c.m_mtu, 1400); }},
    {"profile_string", {"profile_string"}, 0, [](ClientConfigure& c) { EXPECT_EQ(c.m_mtu, 1400); }},
    {"deep",
     {"deep"},
     0,
     [](ClientConfigure& c) {
         EXPECT_EQ(c.m_mtu, 1400);
         EXPECT_TRUE(c.m_mobile_cdn.empty());
     }},
    // Game 9 has no record: its profile lands in the main record.
    {"unknown_game", {"scalars"}, 9, [](ClientConfigure& c) { EXPECT_EQ(c.m_mtu, 900); }},
};

// Gives each row a new configuration and new singletons.
class CustomProfileTest : public ::testing::TestWithParam<ProfileCase> {
protected:
    void SetUp() override
    {
        // Singletons outlive a single test. Without these resets the dup_fixed row could find a
        // handler left by another row, where it expects null.
        Singleton<ProcessingHandlerManager>::resetInstance();
        Singleton<PingTrafficMatcher>::resetInstance();
        // The probes own the duplication and latency-traffic rules, as the engine wires them.
        m_config.setProfileRuleOwners(std::make_shared<ProbeProfileRules>());
        // The main record owns id 5 and game 7 gets a record of its own. Rows can then aim at the
        // main record with 0, at a separate record with 7 and at an id without a record with 9.
        m_config.m_gameId = 5;
        m_config.addGameConfig(7);
    }

    ClientConfigure m_config;
};

TEST_P(CustomProfileTest, EvaluatesSections)
{
    const ProfileCase& c = GetParam();
    // Must exist before the first load to catch its lines, and needs level Debug because the
    // duplication rules report at that level.
    kvtest::LogCapture capture(FarloLog::Debug);
    for (const char* fixture : c.fixtures) {
        m_config.loadJsonProfile(kvtest::readFixture(std::string("profile/") + fixture + ".json"), c.gameId);
    }
    // Runs while the capture is still active, so a check that logs something would add to the
    // lines compared next.
    c.verify(m_config);
    EXPECT_EQ(kvtest::levelledLines(capture), c.lines);
}

// The row names become part of the test names, so keep them unique and limited to letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, CustomProfileTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvproxy
