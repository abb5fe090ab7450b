// The direct TCP outbound on real loopback sockets: connect, the stream both ways in order, the
// socket settings (bind address, protect, the family of an IPv6 destination), refusals, a
// half-close begun by the peer, and the local port an HTTP filter flow reports.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "client/BufferManager.h"
#include "common/Singleton.h"
#include "helper/session/RecordingSession.h"
#include "session/LocalTcp.h"
#include "support/EchoServers.h"
#include "support/Ipv6Loopback.h"
#include "support/LogCapture.h"
#include "support/TestRelay.h"

namespace {

using kvproxy::BufferPtr;
using kvproxy::EndPointAdapter;
using kvproxy::LocalTcp;

EndPointAdapter destination(uint16_t port, uint8_t tag = 0)
{
    return EndPointAdapter(INADDR_LOOPBACK, port, 6, "local", tag, 0);
}

using kvtest::bufferOf;
using kvtest::runUntil;

struct Flow {
    explicit Flow(const EndPointAdapter& endpoint, const kvproxy::DirectSocketSettings& settings = {})
    {
        session = std::make_shared<kvtest::RecordingSession>();
        output = std::make_shared<LocalTcp>();
        output->setSession(session);
        session->output = output;
        output->init(io, endpoint, settings);
    }
    ~Flow() { output->close(); }

    boost::asio::io_context io;
    std::shared_ptr<kvtest::RecordingSession> session;
    std::shared_ptr<LocalTcp> output;
};

TEST(LocalTcp, CarriesTheStreamBothWaysInOrder)
{
    kvtest::TcpEchoServer server("hello");
    Flow flow(destination(server.port()));
    EXPECT_EQ(flow.output->sendMsg(bufferOf({1, 2, 3}), nullptr), 0u); // not connected yet
    ASSERT_TRUE(runUntil(flow.io, [&] { return flow.session->inputStarts == 1; }));
    ASSERT_TRUE(runUntil(flow.io, [&] { return flow.session->received.size() == 5; }));

    // Buffers offered back to back go out in order, each reported once with its full size.
    std::vector<uint8_t> expected = {'h', 'e', 'l', 'l', 'o'};
    for (int i = 0; i < 20; ++i) {
        std::vector<uint8_t> chunk(5000 + static_cast<size_t>(i), static_cast<uint8_t>(i));
        expected.insert(expected.end(), chunk.begin(), chunk.end());
        EXPECT_EQ(flow.output->sendMsg(bufferOf(chunk), nullptr), chunk.size());
    }
    ASSERT_TRUE(runUntil(flow.io, [&] { return flow.session->received.size() >= expected.size(); }));
    EXPECT_TRUE(flow.session->received == expected);
    ASSERT_EQ(flow.session->sentTotals.size(), 20u);
    EXPECT_EQ(flow.session->sentTotals.front(), 5000u);
    EXPECT_EQ(flow.session->sentTotals.back(), 5019u);
    EXPECT_EQ(flow.session->cancels, 0);
    EXPECT_TRUE(flow.output->keyText().starts_with("tcp:127.0.0.1|"));
    EXPECT_TRUE(flow.output->keyText().ends_with("|127.0.0.1|" + std::to_string(server.port())));
}

TEST(LocalTcp, BindsAndProtectsItsSocket)
{
    int protectedFd = -1;
    uint8_t protectedTag = 0;
    kvproxy::DirectSocketSettings settings;
    settings.protect = [&](int fd, uint8_t tag) {
        protectedFd = fd;
        protectedTag = tag;
        return true;
    };
    // A destination beyond this machine: the socket is kept out of the tunnel.
    Flow away(EndPointAdapter(0xC0000201, 9, 6, "local", 7, 0), settings); // 192.0.2.1
    EXPECT_EQ(protectedFd, away.output->nativeHandle());
    EXPECT_EQ(protectedTag, 7);

    // A loopback listener (a local service a flow was diverted to): a socket bound to the primary
    // interface could not reach it, so it stays unprotected and connects.
    kvtest::TcpEchoServer server;
    protectedFd = -1;
    settings.bindAddress = "127.0.0.2";
    Flow local(destination(server.port(), 7), settings);
    EXPECT_EQ(protectedFd, -1);
    ASSERT_TRUE(runUntil(local.io, [&] { return local.session->inputStarts == 1; }));
    EXPECT_TRUE(local.output->keyText().starts_with("tcp:127.0.0.2|"));
}

struct BindCase {
    const char* name;
    uint8_t httpFilter;
    bool cdnOptimizer;
    const char* localAddress; // the connected socket's
};

// A flow to a local service, marked by the HTTP filter or by the CDN optimizer, reaches it from
// loopback, never from the bind address; every other flow leaves from the bind address.
TEST(LocalTcp, FlowsToALocalServiceAreNotBound)
{
    kvtest::TcpEchoServer server;
    const BindCase cases[] = {
        {"Unmarked", 0, false, "127.0.0.2"},
        {"HttpFilter", 1, false, "127.0.0.1"},
        {"CdnOptimizer", 0, true, "127.0.0.1"},
    };
    for (const BindCase& c : cases) {
        EndPointAdapter endpoint(INADDR_LOOPBACK, server.port(), 6, "local", 0, c.httpFilter);
        endpoint.m_cdnOptimizer = c.cdnOptimizer;
        kvproxy::DirectSocketSettings settings;
        settings.bindAddress = "127.0.0.2";
        Flow flow(endpoint, settings);
        ASSERT_TRUE(runUntil(flow.io, [&] { return flow.session->inputStarts == 1; })) << c.name;
        EXPECT_TRUE(flow.output->keyText().starts_with(std::string("tcp:") + c.localAddress + "|"))
            << c.name << ": " << flow.output->keyText();
    }
}

// An IPv6 destination gets a socket of its family, bound to an IPv6 bind address, and carries
// the stream both ways.
TEST(LocalTcp, AnIpv6DestinationGetsAnIpv6Socket)
{
    if (!kvtest::ipv6LoopbackUsable()) {
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    }
    boost::asio::io_context serverIo;
    boost::asio::ip::tcp::acceptor listener(serverIo, {boost::asio::ip::address_v6::loopback(), 0});
    const uint16_t port = listener.local_endpoint().port();
    kvproxy::DirectSocketSettings settings;
    settings.bindAddress = "::1";
    Flow flow(EndPointAdapter(boost::asio::ip::address_v6::loopback(), port, 6, "local", 0, 0), settings);
    ASSERT_TRUE(runUntil(flow.io, [&] { return flow.session->inputStarts == 1; }));
    boost::asio::ip::tcp::socket accepted = listener.accept();
    EXPECT_EQ(accepted.remote_endpoint().address(), boost::asio::ip::address_v6::loopback());
    EXPECT_EQ(flow.output->keyText(),
              "tcp:::1|" + std::to_string(accepted.remote_endpoint().port()) + "|::1|" + std::to_string(port));

    boost::asio::write(accepted, boost::asio::buffer("hi", 2));
    ASSERT_TRUE(runUntil(flow.io, [&] { return flow.session->received.size() == 2; }));
    EXPECT_EQ(flow.session->received, (std::vector<uint8_t>{'h', 'i'}));
    ASSERT_EQ(flow.output->sendMsg(bufferOf({'o', 'k'}), nullptr), 2u);
    ASSERT_TRUE(runUntil(flow.io, [&] { return flow.session->sentTotals.size() == 1; }));
    std::array<char, 2> answer{};
    boost::asio::read(accepted, boost::asio::buffer(answer));
    EXPECT_EQ(std::string(answer.data(), answer.size()), "ok");
}

TEST(LocalTcp, AnUnusableBindAddressThrows)
{
    boost::asio::io_context io;
    auto output = std::make_shared<LocalTcp>();
    kvproxy::DirectSocketSettings settings;
    settings.bindAddress = "not an address";
    EXPECT_THROW(output->init(io, destination(9), settings), boost::system::system_error);
    settings.bindAddress = "192.0.2.1"; // not ours
    auto second = std::make_shared<LocalTcp>();
    EXPECT_THROW(second->init(io, destination(9), settings), boost::system::system_error);
}

// The client's connection is reset, as the destination reset ours.
TEST(LocalTcp, ARefusedConnectResetsTheFlow)
{
    const uint16_t closedPort = kvtest::closedLoopbackPort();
    Flow refused(destination(closedPort));
    ASSERT_TRUE(runUntil(refused.io, [&] { return refused.session->aborts == 1; }));
    EXPECT_EQ(refused.session->cancels, 0);
    EXPECT_EQ(refused.session->inputStarts, 0);

    refused.output->cancel();
    refused.output->close();
    EXPECT_EQ(refused.output->nativeHandle(), -1);
    EXPECT_EQ(refused.output->keyText(), "tcp:");
    EXPECT_EQ(refused.output->sendMsg(bufferOf({1}), nullptr), 0u);
}

// A destination that ends its sending direction first: its end reaches the session (the client
// gets a FIN) while the client's bytes still go out, all of them, behind which our FIN follows;
// with both directions ended the flow ends.
TEST(LocalTcp, APeerThatEndsFirstStillReadsEveryByteTheClientSends)
{
    kvtest::TcpEchoServer server("bye", kvtest::TcpServerMode::EndAfterGreeting);
    Flow flow(destination(server.port()));
    ASSERT_TRUE(runUntil(flow.io, [&] { return flow.session->outputFinishes == 1; }));
    EXPECT_EQ(flow.session->received, (std::vector<uint8_t>{'b', 'y', 'e'}));
    EXPECT_EQ(flow.session->cancels, 0);

    size_t sent = 0;
    for (int i = 0; i < 20; ++i) {
        const std::vector<uint8_t> chunk(5000 + static_cast<size_t>(i), static_cast<uint8_t>(i));
        ASSERT_EQ(flow.output->sendMsg(bufferOf(chunk), nullptr), chunk.size());
        sent += chunk.size();
    }
    // Ended while the chunks may still be queued: they go out first.
    flow.output->finishUpload();
    ASSERT_TRUE(runUntil(flow.io, [&] { return flow.session->cancels == 1; }));
    ASSERT_TRUE(runUntil(flow.io, [&] { return server.clientEnds() == 1; }));
    EXPECT_EQ(server.bytesRead(), sent);
    EXPECT_EQ(flow.session->outputFinishes, 1);
}

// A destination that keeps the socket full (a download) is read in bulk, up to 64 KiB a read,
// every byte in order; a quiet one is read a frame at a time.
TEST(LocalTcp, ADownloadIsReadInBulk)
{
    std::string stream(2 * 1024 * 1024, '\0');
    for (size_t i = 0; i < stream.size(); ++i) {
        stream[i] = static_cast<char>(i * 7 + i / 251);
    }
    kvtest::TcpEchoServer server(stream, kvtest::TcpServerMode::EndAfterGreeting);
    Flow flow(destination(server.port()));
    ASSERT_TRUE(runUntil(flow.io, [&] { return flow.session->outputFinishes == 1; }));
    ASSERT_EQ(flow.session->received.size(), stream.size());
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), flow.session->received.begin(),
                           [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
    size_t largest = 0;
    for (const auto& delivery : flow.session->deliveries) {
        largest = std::max(largest, delivery.bytes.size());
    }
    EXPECT_GT(largest, kvproxy::BufferManager::kFrameCapacity);
    EXPECT_LE(largest, LocalTcp::kBulkReadBytes);
    EXPECT_LT(flow.session->deliveries.size(), stream.size() / 8192);

    // The stream's end was not a failure.
    EXPECT_EQ(flow.session->cancels, 0);
    EXPECT_EQ(flow.session->aborts, 0);
}

// The local port of a connected socket.
uint16_t localPort(int fd)
{
    sockaddr_in address{};
    socklen_t size = sizeof(address);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

// A flow diverted to the HTTP filter's service (its mark set) tells the gateway its connection's
// local port once connected, by which the service learns the flow's real destination, and takes
// it back once the connection is gone (not when the service only ended its side: the client may
// still send), each with its line. A flow without the mark tells nothing.
TEST(LocalTcp, AnHttpFilterFlowReportsItsLocalPortAndTakesItBack)
{
    kvtest::TcpEchoServer server("bye", kvtest::TcpServerMode::EndAfterGreeting);
    for (const uint8_t mark : {uint8_t{1}, uint8_t{0}}) {
        kvtest::LogCapture capture;
        std::vector<std::pair<uint16_t, bool>> reports;
        uint16_t port = 0;
        {
            Flow flow(EndPointAdapter(INADDR_LOOPBACK, server.port(), 6, "local", 0, mark));
            flow.output->setLocalPortCallback(
                [&reports](uint16_t reported, bool release, const std::shared_ptr<EndPointAdapter>&) {
                    reports.emplace_back(reported, release);
                });
            ASSERT_TRUE(runUntil(flow.io, [&] { return flow.session->outputFinishes == 1; }));
            port = localPort(flow.output->nativeHandle());
            ASSERT_NE(port, 0);
            EXPECT_EQ(reports.size(), mark != 0 ? 1u : 0u);
            flow.output->cancel();
        } // the session lets go of its output: closed
        std::vector<std::string> lines;
        for (const std::string& line : capture.messages()) {
            if (line.rfind("get local tcp port:", 0) == 0) {
                lines.push_back(line);
            }
        }
        if (mark != 0) {
            EXPECT_EQ(reports, (std::vector<std::pair<uint16_t, bool>>{{port, false}, {port, true}}));
            EXPECT_EQ(lines, (std::vector<std::string>{"get local tcp port:" + std::to_string(port),
                                                       "get local tcp port:" + std::to_string(port) + " release"}));
        } else {
            EXPECT_TRUE(reports.empty());
            EXPECT_TRUE(lines.empty()) << capture.text();
        }
    }
}

} // namespace
