// A packet filter of one game with its system hooks watched: host routes it asks for are
// recorded, and the hosts overrides never reach the machine's resolver. Configuration fields the
// filter reads are reset before and after each test.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/EndPointAdapter.h"
#include "common/ClientConfigure.h"
#include "common/ip/IPv4Addr.h"
#include "divert/packetFilter.h"
#include "tun/RouteType.h"

namespace kvtest {

class RecordingRouteTarget : public kvproxy::RouteTarget {
public:
    void addRoute(uint8_t kind, const kvproxy::IP::RouteType& route, int32_t) override
    {
        routes.push_back(std::to_string(kind) + " " + route.address.toString() + "/" +
                         std::to_string(route.prefixLength));
    }
    void addBlackRoute(const std::string& address) override { routes.push_back("black " + address); }

    std::vector<std::string> routes;
};

inline void resetFilterConfig()
{
    // The configuration is one object for the whole process, so a value set by one test would
    // otherwise leak into the next.
    kvproxy::ClientConfigure* config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
    config->m_mode = 0;
    config->m_tableIndex = 100;
    config->m_tunGW = 0;
    config->m_tunMask = 0;
    config->m_cn2Connected = false;
    config->m_cn2DownloadConnected = false;
    config->m_cn2DownloadEnabled = true;
    config->m_mmdbPath.clear();
    config->m_rpcAddress.clear();
}

class PacketFilterTest : public ::testing::Test {
protected:
    void SetUp() override { resetFilterConfig(); }
    void TearDown() override
    {
        // The filter goes first, so it never sees the configuration change under it during
        // teardown.
        m_filter.reset();
        resetFilterConfig();
        kvproxy::ClientConfigure::instance()->m_tableIndex = -1;
    }

    // The filter is built on the first call, which lets a test change the configuration
    // beforehand. The game id counts on that call alone: later calls return the same filter
    // whatever they pass.
    kvproxy::PacketFilter& filter(uint32_t gameId = 0)
    {
        if (!m_filter) {
            kvproxy::PacketFilter::Hooks hooks;
            hooks.routeTarget = m_routes;
            // Every host name resolves to an empty list, which keeps the tests independent of the
            // network.
            hooks.hostsResolver = [](const std::string&) { return std::vector<std::string>{}; };
            m_filter = std::make_unique<kvproxy::PacketFilter>(nullptr, gameId, hooks);
        }
        return *m_filter;
    }

    static uint32_t ip(const char* text) { return kvproxy::IPv4::parseAddress(text); }

    static std::shared_ptr<kvproxy::EndPointAdapter> endpoint(const char* address, uint16_t port, uint8_t protocol = 17)
    {
        return std::make_shared<kvproxy::EndPointAdapter>(ip(address), port, protocol, "", 0, 0);
    }

    // The filter's hooks share this target, so a test can read the recorded routes while the
    // filter is in use.
    std::shared_ptr<RecordingRouteTarget> m_routes = std::make_shared<RecordingRouteTarget>();
    std::unique_ptr<kvproxy::PacketFilter> m_filter;
};

} // namespace kvtest
