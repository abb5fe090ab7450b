/*
 * Pins how an endpoint record takes its game id, renders and changes its address, hands out asio
 * endpoints and decides whether it goes through the tunnel. The game id and the tunnel decision
 * depend on the ClientConfigure singleton, so the shared fixture resets it around each test, and a
 * test sets m_gameId or m_mode before it builds the record that should see the value. The tunnel
 * decision is checked with a table that runs on the same fixture.
 */
#include "client/EndPointAdapter.h"

#include <gtest/gtest.h>

#include "common/ClientConfigure.h"

namespace kvproxy {
namespace {

class EndPointAdapterTest : public ::testing::Test {
protected:
    // Resetting before a test as well as after it also removes values left by tests that do not
    // use this fixture.
    void SetUp() override { Singleton<ClientConfigure>::resetInstance(); }
    void TearDown() override { Singleton<ClientConfigure>::resetInstance(); }
};

TEST_F(EndPointAdapterTest, GameIdStartsAsTheMainGame)
{
    EXPECT_EQ(EndPointAdapter(1, 1, 17, "tunnel", 0, 0).gameId(), 0u);
    Singleton<ClientConfigure>::instance()->m_gameId = 5;
    EndPointAdapter endpoint(0xC6336407, 3074, 17, "tunnel", 0, 0);
    EXPECT_EQ(endpoint.gameId(), 5u);
    endpoint.setGameId(7);
    EXPECT_EQ(endpoint.gameId(), 7u);
}

TEST_F(EndPointAdapterTest, AddressTextsAndTheirFamilies)
{
    // The number is the address in host order: 0x0A is 10 and the last byte is 5, which gives
    // 10.0.0.5.
    EndPointAdapter v4(0x0A000005, 443, 6, "tunnel", 0, 0);
    EXPECT_EQ(v4.addressPortText(), "10.0.0.5:443");
    EndPointAdapter v6(boost::asio::ip::make_address_v6("2001:db8::1"), 53, 17, "local", 0, 0);
    EXPECT_EQ(v6.addressType(), EndPointAdapter::kIpv6);
    // The port follows the IPv6 address without brackets, so the last colon is the separator.
    EXPECT_EQ(v6.addressPortText(), "2001:db8::1:53");
    EXPECT_EQ(v6.ipv4HostOrder(), 0u);
    // An IPv4 address set on an IPv6 record: the text follows it, the endpoints keep the family.
    v6.setIpv4Address("1.2.3.4");
    EXPECT_EQ(v6.addressType(), EndPointAdapter::kIpv6);
    EXPECT_EQ(v6.addressText(), "1.2.3.4");
    EXPECT_EQ(v6.udpEndpoint().address().to_string(), "2001:db8::1");
    // The failed parse throws before the record changes, so the old address is still there
    // afterwards.
    EXPECT_THROW(v4.setIpv4Address("not an address"), boost::system::system_error);
    EXPECT_EQ(v4.addressText(), "10.0.0.5");
}

TEST_F(EndPointAdapterTest, CopiesAndEndpointsDoNotShareLaterChanges)
{
    EndPointAdapter original(0x0A000005, 443, 6, "tunnel", 0, 0);
    // The pointer holds a snapshot: it keeps port 443 after setPort(80), and the next call returns
    // a different object with the new values.
    auto first = original.udpEndpointPtr();
    EndPointAdapter copy = original;
    original.setPort(80);
    original.setIpv4Address("10.0.0.6");
    auto second = original.udpEndpointPtr();
    EXPECT_NE(first, second);
    EXPECT_EQ(first->port(), 443);
    EXPECT_EQ(second->port(), 80);
    EXPECT_EQ(copy.addressPortText(), "10.0.0.5:443");
    EXPECT_EQ(original.tcpEndpoint().address().to_string(), "10.0.0.6");
}

struct TunnelCase {
    const char* name;
    const char* divertType;
    // Stored in m_mode. The rows with 0 are decided by the divert type, while 10 keeps even
    // "tunnel" out of the tunnel.
    uint32_t gameMode;
    bool tunnel;
};

// WithParamInterface adds the parameter without deriving from ::testing::Test, so the class has a
// single Test base and still gets the resets.
class EndPointTunnel : public EndPointAdapterTest, public ::testing::WithParamInterface<TunnelCase> {};

TEST_P(EndPointTunnel, ExactDivertTypesAndTheSplitFlowMode)
{
    Singleton<ClientConfigure>::instance()->m_mode = GetParam().gameMode;
    EXPECT_EQ(EndPointAdapter(1, 1, 17, GetParam().divertType, 0, 0).goesThroughTunnel(), GetParam().tunnel);
}

// The match is exact: "Local" and "local " are not "local", so they go through the tunnel just as
// the tag "hap_eu" does.
INSTANTIATE_TEST_SUITE_P(Types, EndPointTunnel,
                         ::testing::Values(TunnelCase{"tunnel", "tunnel", 0, true},
                                           TunnelCase{"local", "local", 0, false}, TunnelCase{"cn2", "cn2", 0, false},
                                           TunnelCase{"cn2Download", "cn2_download", 0, false},
                                           TunnelCase{"localOtherCase", "Local", 0, true},
                                           TunnelCase{"localTrailingBlank", "local ", 0, true},
                                           TunnelCase{"outTag", "hap_eu", 0, true},
                                           TunnelCase{"splitFlowMode", "tunnel", 10, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvproxy
