/*
 * Pins the set-up values of ClientConfig, which members its reset() keeps, and how ClientConfigure
 * finds the record for a game id. ClientConfigure serves as the main record itself, so tests set
 * members directly on it, and further records are added by id next to it. A lookup hands out a
 * reference to one of these records and falls back to the main one, so it has an answer for
 * unknown ids too.
 */
#include "common/ClientConfigure.h"

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

TEST(ClientConfig, SetUpValues)
{
    const ClientConfig c;
    EXPECT_EQ(c.m_udpSessionTimeout, 60u);
    EXPECT_EQ(c.m_tcpSessionTimeout, 180u);
    EXPECT_EQ(c.m_tcpRateLimit, 384u);
    EXPECT_EQ(c.m_udpRateLimit, 384u);
    EXPECT_EQ(c.m_loginAuthMethod, 4u);
    EXPECT_EQ(c.m_logLevel, 2u);
    EXPECT_TRUE(c.m_natOpen);
    EXPECT_EQ(c.m_mtu, 1400);
    EXPECT_EQ(c.m_confuse, 7u);
    EXPECT_EQ(c.m_tableIndex, -1);
    EXPECT_TRUE(c.m_cn2DownloadEnabled);
    EXPECT_TRUE(c.m_enableHostMonitor);
    EXPECT_TRUE(c.m_icmpOpen);
    EXPECT_TRUE(c.m_enableNoDelay);
    EXPECT_EQ(c.m_kcpDup, 1);
    EXPECT_EQ(c.m_gameId, 0u);
    EXPECT_EQ(c.m_mode, 0u);
    // An unset callback tests as false, so it has to be checked before it is called.
    EXPECT_FALSE(c.m_socketCallback);
}

TEST(ClientConfig, ResetKeepsTheKeptMembers)
{
    ClientConfig c;
    // The members set in this first group survive reset(); those in the group below return to
    // their set-up values.
    c.m_serverAddress = "203.0.113.1";
    c.m_mode = 9;
    c.m_loginTunId = "utun4";
    c.m_sni = {"a.example"};
    c.m_geositePath = "/g";
    c.m_mobile_cdn = "{}";
    c.m_productLineType = "desk";
    c.m_localdnsservers = {"192.0.2.53"};
    c.m_bestIfName = "eth0";
    c.m_cn2ServerAddr = "198.51.100.2";

    c.m_gameId = 5;
    // The same text as m_loginTunId above, yet this one is cleared and the other is kept.
    c.m_tunId = "utun4";
    c.m_mtu = 900;
    c.m_tableIndex = 3;
    c.m_username = "u";
    c.m_accprocessLimitInfo["game"] = 3;
    c.m_multiWindows.push_back(MultiWindowEntry{"a", 1, {}});
    c.m_haProxy.push_back(HaProxyConfig{{"a"}, {1}, "t"});
    c.m_divertRpcAddress = "127.0.0.1";
    c.m_natOpenPort = true;
    c.m_socketCallback = [](int, bool) { return true; };

    c.reset();

    EXPECT_EQ(c.m_serverAddress, "203.0.113.1");
    EXPECT_EQ(c.m_mode, 9u);
    EXPECT_EQ(c.m_loginTunId, "utun4");
    EXPECT_EQ(c.m_sni, std::set<std::string>{"a.example"});
    EXPECT_EQ(c.m_geositePath, "/g");
    EXPECT_EQ(c.m_mobile_cdn, "{}");
    EXPECT_EQ(c.m_productLineType, "desk");
    EXPECT_EQ(c.m_localdnsservers.size(), 1u);
    EXPECT_EQ(c.m_bestIfName, "eth0");
    EXPECT_EQ(c.m_cn2ServerAddr, "198.51.100.2");

    EXPECT_EQ(c.m_gameId, 0u);
    EXPECT_TRUE(c.m_tunId.empty());
    EXPECT_EQ(c.m_mtu, 1400);
    EXPECT_EQ(c.m_tableIndex, -1);
    EXPECT_TRUE(c.m_username.empty());
    EXPECT_TRUE(c.m_accprocessLimitInfo.empty());
    EXPECT_TRUE(c.m_multiWindows.empty());
    EXPECT_TRUE(c.m_haProxy.empty());
    EXPECT_TRUE(c.m_divertRpcAddress.empty());
    EXPECT_FALSE(c.m_natOpenPort);
    // The callback is dropped as well, so whoever needs it has to install it again after a reset.
    EXPECT_FALSE(c.m_socketCallback);
}

TEST(ClientConfig, SetsKeepTheirFirstValues)
{
    ClientConfig c;
    c.setDataTrafficNum("gamea", 3);
    // Ignored because the key is already there: the value stays 3. Change a stored number through
    // the map, not through this call.
    c.setDataTrafficNum("gamea", 5);
    EXPECT_EQ(c.m_dataTrafficNum.at("gamea"), 3u);
    c.addDestPort(1000);
    c.addDestPort(1000);
    EXPECT_EQ(c.m_destPorts.size(), 1u);
    // Port 0 does not switch m_natOpenPort on, whereas adding port 7000 below does.
    c.addNatOpenDstPort(0);
    EXPECT_FALSE(c.m_natOpenPort);
    c.addNatOpenSrcPort(7000);
    EXPECT_TRUE(c.m_natOpenPort);
    EXPECT_EQ(c.m_natOpenSrcPorts, std::set<uint32_t>{7000});
}

class ClientConfigureTest : public ::testing::Test {
protected:
    ClientConfigure m_config;
};

TEST_F(ClientConfigureTest, LookupFallsBackToTheMainRecord)
{
    m_config.m_gameId = 5;
    m_config.addGameConfig(5); // never returned: the main record owns id 5
    m_config.addGameConfig(7);
    // Adding an id twice makes no second record, so the size below is 2, for ids 5 and 7.
    m_config.addGameConfig(7);
    ASSERT_EQ(m_config.gameConfigs().size(), 2u);

    // Addresses are compared because two records with equal values would hide a lookup that picked
    // the wrong one.
    EXPECT_EQ(&m_config.getGameConfig(0), &m_config.defaultConfig());
    EXPECT_EQ(&m_config.getGameConfig(5), &m_config.defaultConfig());
    EXPECT_EQ(&m_config.getGameConfig(7), &m_config.gameConfigs()[1]);
    EXPECT_EQ(&m_config.getGameConfig(8), &m_config.defaultConfig());
    EXPECT_EQ(m_config.getGameConfig(7).m_mtu, 1400); // a new record starts with the set-up values
}

TEST_F(ClientConfigureTest, ResetReturnsEveryLookupToTheMainRecord)
{
    m_config.m_gameId = 5;
    m_config.m_serverAddress = "203.0.113.1";
    m_config.m_mode = 3;
    m_config.addGameConfig(7);
    // Writes through the returned reference into the stored record.
    m_config.getGameConfig(7).m_tunName = "utun7";

    m_config.reset();

    // One record remains and it is blank. Do not carry a reference from getGameConfig(7) across
    // reset(), since the id now leads to the main record.
    EXPECT_EQ(m_config.gameConfigs().size(), 1u);
    EXPECT_TRUE(m_config.gameConfigs()[0].m_tunName.empty());
    EXPECT_EQ(&m_config.getGameConfig(7), &m_config.defaultConfig());
    EXPECT_EQ(m_config.m_serverAddress, "203.0.113.1");
    EXPECT_EQ(m_config.m_mode, 3u);
}

} // namespace
} // namespace kvproxy
