/*
 * Checks how route text becomes an address with a prefix length, and how an adapter hands such
 * routes to its target. A recording target stands in for the routing table and keeps each accepted
 * route as text, while a log capture shows the failures, which the adapter logs instead of
 * throwing.
 */
#include "netconf/RouteAdapter.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "support/LogCapture.h"

namespace kvproxy {
namespace {

struct RecordingTarget : RouteTarget {
    void addRoute(uint8_t kind, const IP::RouteType& route, int32_t tableIndex) override
    {
        routes.push_back(std::to_string(kind) + " " + route.address.toString() + "/" +
                         std::to_string(route.prefixLength) + " " + std::to_string(tableIndex));
    }
    void addBlackRoute(const std::string& address) override
    {
        // Throws before anything is recorded, so a refused address leaves no entry.
        if (address == "bad") {
            throw std::runtime_error("refused");
        }
        routes.push_back("black " + address);
    }
    std::vector<std::string> routes;
};

TEST(RouteType, FromString)
{
    EXPECT_EQ(IP::RouteType::fromString("10.0.0.1").prefixLength, 32u);
    EXPECT_EQ(IP::RouteType::fromString("::1").prefixLength, 128u);
    EXPECT_EQ(IP::RouteType::fromString("10.0.0.0/8").prefixLength, 8u);
    try {
        IP::RouteType::fromString("10.0.0.0/33");
        FAIL() << "no error";
    } catch (const IP::RouteType::route_error& error) {
        EXPECT_STREQ(error.what(), "route_error: route : bad prefix length : 10.0.0.0/33");
    }
    EXPECT_THROW(IP::RouteType::fromString("10.0.0.0/x"), Exception);
    // 4294967296 is 2^32: cut to 32 bits it would become 0, a valid prefix length.
    EXPECT_THROW(IP::RouteType::fromString("10.0.0.0/4294967296"), Exception);
}

TEST(RouteAdapter, WithoutTargetOnlyTheBlackRouteSaysSo)
{
    kvtest::LogCapture log(FarloLog::Debug);
    RouteAdapter adapter(nullptr, 3);
    adapter.addRoute(1, "10.0.0.0/8");
    adapter.addRouteIpv4(1, 0x0701A8C0);
    // Must come before the black route call, which logs.
    EXPECT_TRUE(log.messages().empty());
    adapter.addBlackRoute("10.0.0.5");
    EXPECT_EQ(log.messages(), std::vector<std::string>{"m_route is nullptr"});
}

TEST(RouteAdapter, ForwardsToTargetAndLogsItsFailures)
{
    kvtest::LogCapture log(FarloLog::Debug);
    auto target = std::make_shared<RecordingTarget>();
    RouteAdapter adapter(target, 5);
    const uint8_t bytes[4] = {192, 168, 1, 7};
    uint32_t address = 0;
    // Copying the bytes keeps them in network order in memory, whatever the host's byte order.
    std::memcpy(&address, bytes, 4);
    adapter.addRouteIpv4(1, address);
    adapter.addRoute(1, "10.0.0.0/40");
    adapter.addBlackRoute("10.0.0.5");
    adapter.addBlackRoute("bad");
    EXPECT_EQ(target->routes, (std::vector<std::string>{"1 192.168.1.7/32 5", "black 10.0.0.5"}));
    EXPECT_TRUE(log.contains("add route failed, reason:route_error: route : bad prefix length : 10.0.0.0/40"));
    EXPECT_TRUE(log.contains("add black route failed, reason:refused"));

    // With table index -1 nothing is forwarded: the shared target still holds the two earlier
    // routes.
    RouteAdapter noTable(target, -1);
    noTable.addRoute(1, "10.0.0.0/8");
    EXPECT_EQ(target->routes.size(), 2u);
}

} // namespace
} // namespace kvproxy
