/*
 * Checks how the local address, DNS servers and best interface name are worked out from a document
 * and the system's best route. The table calls readLocalDivert with a ready-made route and mode
 * and compares the returned values and notes. The last test calls parseLocalDivert, which gets the
 * route through replaceable query functions and stores the result in the ClientConfigure
 * singleton, so it needs no real network.
 */
#include "client/LocalDivertReader.h"

#include <gtest/gtest.h>

#include "common/ClientConfigure.h"
#include "helper/client/RecordingPeers.h"

namespace kvproxy {
namespace {

// Inputs and expected result of one read. An empty optional means that the stored value is to be
// left alone, which isn't the same as storing an empty string.
struct LocalCase {
    const char* name;
    const char* fixture;
    BestRoute route;
    uint32_t mode;
    std::optional<std::string> address;
    std::vector<std::string> dns;
    std::optional<std::string> bestIfName;
    std::vector<std::string> lines;
};

// All fields empty: the machine has no usable route, so only the document can supply an address.
const BestRoute kNoRoute{};
const BestRoute kRoute{"eth0", "192.168.1.1", "192.168.1.77"};
const BestRoute kRouteNoAddress{"eth0", "10.0.0.1", ""};

// The order of choice for the address: the route's own address wins, as in mode 15; if the route
// has none, the document's is used, as in modes 8 and 6. Mode 0 without a route returns no
// address, yet its note still shows the one from the document.
const LocalCase kCases[] = {
    {"mode8_no_route",
     "local_filters_tunnel_dns",
     kNoRoute,
     8,
     "192.168.1.5",
     {"8.8.8.8"},
     std::nullopt,
     {"debug: get local divert info, local address:192.168.1.5, local dns server size:1"}},
    {"mode0_keeps_address",
     "local_filters_tunnel_dns",
     kNoRoute,
     0,
     std::nullopt,
     {"8.8.8.8"},
     std::nullopt,
     {"debug: get local divert info, local address:192.168.1.5, local dns server size:1"}},
    {"best_route_wins",
     "local_filters_tunnel_dns",
     kRoute,
     15,
     "192.168.1.77",
     {"8.8.8.8"},
     "eth0",
     {"info: bestIfName:eth0, bestIfGatewayIp: 192.168.1.1 bestRouteIp:192.168.1.77",
      "debug: get local divert info, local address:192.168.1.77, local dns server size:1"}},
    {"route_without_address",
     "local_filters_tunnel_dns",
     kRouteNoAddress,
     6,
     "192.168.1.5",
     {"8.8.8.8"},
     "eth0",
     {"info: bestIfName:eth0, bestIfGatewayIp: 10.0.0.1 bestRouteIp:",
      "debug: get local divert info, local address:192.168.1.5, local dns server size:1"}},
    // Accepted by its handle alone: no address is named, so the record keeps its own.
    {"handle_only",
     "local_handle_only",
     kNoRoute,
     8,
     std::nullopt,
     {},
     std::nullopt,
     {"debug: get local divert info, local address:, local dns server size:0"}},
};

class LocalDivertReaderTest : public ::testing::TestWithParam<LocalCase> {};

TEST_P(LocalDivertReaderTest, ReadsAddressAndDnsServers)
{
    const LocalCase& c = GetParam();
    ConfigNotes notes;
    // The route is passed in and notes are collected instead of logged, so the result depends on
    // the arguments alone.
    const LocalDivert local = readLocalDivert(kvtest::readerDocument(c.fixture), c.route, c.mode, notes);
    EXPECT_EQ(local.localAddress, c.address);
    EXPECT_EQ(local.dnsServers, c.dns);
    EXPECT_EQ(local.bestIfName, c.bestIfName);
    EXPECT_EQ(kvtest::noteLines(notes), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LocalDivertReaderTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LocalDivertReader, StoresThroughTheNetworkQueries)
{
    Singleton<ClientConfigure>::resetInstance();
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    // The mode matters here: in the table, mode 0 without a route keeps the stored address, which
    // would make the second half of this test fail.
    config->m_mode = 8;
    NetworkQueries queries;
    queries.defaultInterfaceName = [] { return std::string("wlan0"); };
    queries.defaultGateway = [] { return std::string("10.1.0.1"); };
    // Answers only for the exact pair from the two queries above, so the address expected below
    // proves that both name and gateway were passed on.
    queries.addressInGatewayNetwork = [](const std::string& name, const std::string& gateway) {
        return name == "wlan0" && gateway == "10.1.0.1" ? std::string("10.1.0.9") : std::string();
    };
    parseLocalDivert(kvtest::readerDocument("local_filters_tunnel_dns"), queries);
    EXPECT_EQ(config->m_localaddress, "10.1.0.9");
    EXPECT_EQ(config->m_bestIfName, "wlan0");
    EXPECT_EQ(config->m_localdnsservers, (std::vector<std::string>{"8.8.8.8"}));

    // Without a gateway nothing of the route is used.
    queries.defaultGateway = [] { return std::string(); };
    // Overwrite the "wlan0" stored by the first call; otherwise the test couldn't tell a name that
    // was kept from one written again.
    config->m_bestIfName = "kept";
    parseLocalDivert(kvtest::readerDocument("local_filters_tunnel_dns"), queries);
    // The interface query still answers "wlan0", but without a gateway the address falls back to
    // the document's.
    EXPECT_EQ(config->m_localaddress, "192.168.1.5");
    EXPECT_EQ(config->m_bestIfName, "kept");
    Singleton<ClientConfigure>::resetInstance();
}

} // namespace
} // namespace kvproxy
