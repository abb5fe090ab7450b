// The ping registry: a TCP ping ends in the registry as it ends for its owner, whether it was
// answered, failed, or its socket was refused by the owner's protect function (which ends it
// without a report).
#include "ping/proxy/PingProxy.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "support/EchoServers.h"
#include "support/Ipv6Loopback.h"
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
    EXPECT_TRUE(kvtest::runUntil(*io, [&] { return reports.size() >= c.reports; }));
    io->run_for(std::chrono::milliseconds(600)); // a refused ping reports nothing, even later
    EXPECT_EQ(reports.size(), c.reports);
}

INSTANTIATE_TEST_SUITE_P(Pings, PingRegistry,
                         ::testing::Values(RegistryCase{"protected", true, 3, 3}, RegistryCase{"refused", false, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A ping's socket takes the peer's family: a peer on ::1 (a listening TCP socket, a UDP socket that
// answers each datagram) is reached.
class Ipv6Peer : public ::testing::TestWithParam<PINGTYPE> {};

TEST_P(Ipv6Peer, IsReached)
{
    if (!kvtest::ipv6LoopbackUsable()) {
        GTEST_SKIP() << "no IPv6 loopback here: ::1 cannot be bound";
    }
    auto io = std::make_shared<boost::asio::io_context>();
    const auto loopback = boost::asio::ip::address_v6::loopback();
    boost::asio::ip::tcp::acceptor listener(*io, {loopback, 0});
    boost::asio::ip::udp::socket answerer(*io, {loopback, 0});
    std::array<char, 64> datagram{};
    boost::asio::ip::udp::endpoint from;
    answerer.async_receive_from(boost::asio::buffer(datagram), from,
                                [&](const boost::system::error_code& error, size_t n) {
                                    boost::system::error_code ignored;
                                    if (!error) {
                                        answerer.send_to(boost::asio::buffer(datagram.data(), n), from, 0, ignored);
                                    }
                                });
    const uint16_t port =
        GetParam() == PING_TYPE_TCP ? listener.local_endpoint().port() : answerer.local_endpoint().port();
    std::vector<PINGCALLBACKTYPE> reports;
    PingProxy proxy(io, [&](int, PINGCALLBACKTYPE kind, PINGTYPE, int) {
        if (kind != PING_CALLBACK_SOCKET) {
            reports.push_back(kind);
        }
        return true;
    });
    proxy.startPing(0, "::1", GetParam(), port);
    ASSERT_TRUE(kvtest::runUntil(*io, [&] { return !reports.empty(); }));
    EXPECT_EQ(reports.front(), PING_CALLBACK_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Pings, Ipv6Peer, ::testing::Values(PING_TYPE_TCP, PING_TYPE_UDP),
                         [](const auto& info) { return std::string(info.param == PING_TYPE_TCP ? "tcp" : "udp"); });

} // namespace
} // namespace proxyPing
