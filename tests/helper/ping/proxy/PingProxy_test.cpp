// The ping registry: a TCP ping ends in the registry as it ends for its owner, whether it was
// answered, failed, or its socket was refused by the owner's protect function (which ends it
// without a report).
#include "ping/proxy/PingProxy.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/EchoServers.h"
#include "support/LoginDriver.h"

namespace proxyPing {
namespace {

struct RegistryCase {
    const char* name;
    bool protect;      // the owner's answer to the socket
    size_t registered; // TCP pings in the registry right after the start
    size_t reports;    // outcome reports once the loop ran
};

class PingRegistry : public ::testing::TestWithParam<RegistryCase> {};

TEST_P(PingRegistry, ARefusedTcpPingLeavesTheRegistryAtOnce)
{
    const RegistryCase& c = GetParam();
    kvtest::TcpEchoServer server;
    auto io = std::make_shared<boost::asio::io_context>();
    std::vector<int> sockets;
    std::vector<PINGCALLBACKTYPE> reports;
    PingProxy proxy(io, [&](int, PINGCALLBACKTYPE kind, PINGTYPE, int value) {
        if (kind == PING_CALLBACK_SOCKET) {
            sockets.push_back(value);
            return c.protect;
        }
        reports.push_back(kind);
        return true;
    });
    for (int id = 0; id < 3; ++id) {
        proxy.startPing(id, "127.0.0.1", PING_TYPE_TCP, server.port());
    }
    EXPECT_EQ(sockets.size(), 3u) << "each socket is offered to the owner";
    EXPECT_EQ(proxy.tcpPings(), c.registered);
    EXPECT_TRUE(kvtest::runUntil(
        *io, [&] { return reports.size() >= c.reports; }, std::chrono::seconds(20)));
    io->run_for(std::chrono::milliseconds(600)); // a refused ping reports nothing, even later
    EXPECT_EQ(reports.size(), c.reports);
}

INSTANTIATE_TEST_SUITE_P(Pings, PingRegistry,
                         ::testing::Values(RegistryCase{"protected", true, 3, 3}, RegistryCase{"refused", false, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace proxyPing
