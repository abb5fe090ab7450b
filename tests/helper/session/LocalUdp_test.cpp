// The direct UDP outbound on real loopback sockets, connected and bound, with the DNS server rule,
// and the local DNS responder that answers without a socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <string>
#include <vector>

#include "client/BufferManager.h"
#include "common/Singleton.h"
#include "helper/session/RecordingSession.h"
#include "session/DnsResponser.h"
#include "session/LocalUdp.h"
#include "support/EchoServers.h"
#include "support/HexBytes.h"

namespace {

using kvproxy::BufferPtr;
using kvproxy::EndPointAdapter;
using kvproxy::LocalUdp;

// Port 53 is what brings the DNS server rule into play, so tests pass another port to keep it out.
// The record is shared because sendMsg takes the remote by pointer and may rewrite it.
std::shared_ptr<EndPointAdapter> remote(uint16_t port, const std::string& divertType = "local")
{
    return std::make_shared<EndPointAdapter>(INADDR_LOOPBACK, port, 17, divertType, 0, 0);
}

using kvtest::bufferOf;
using kvtest::runUntil;

// Serves both outputs: their init signatures differ, so the constructor stops after setSession and
// each test calls init itself. Nothing moves until the test runs io.
template <typename Output> struct Flow {
    Flow()
    {
        session = std::make_shared<kvtest::RecordingSession>();
        output = std::make_shared<Output>();
        output->setSession(session);
    }
    ~Flow() { output->close(); }

    // Declared first, so destroyed last: the output, closed in the destructor body, goes away
    // while the context it was started on still exists.
    boost::asio::io_context io;
    std::shared_ptr<kvtest::RecordingSession> session;
    std::shared_ptr<Output> output;
};

TEST(LocalUdp, ConnectedModeSendsAfterTheConnectAndReadsReplies)
{
    kvtest::UdpEchoServer server;
    Flow<LocalUdp> flow;
    // The empty settings name no bind address, which selects connected mode.
    flow.output->init(flow.io, *remote(server.port()), "", {});
    EXPECT_FALSE(flow.output->bound());
    EXPECT_EQ(flow.output->sendMsg(bufferOf({1, 2}), nullptr), 0u); // before the connect completes
    ASSERT_TRUE(runUntil(flow.io, [&] { return flow.session->inputStarts == 1; }));
    for (uint8_t i = 0; i < 5; ++i) {
        EXPECT_EQ(flow.output->sendMsg(bufferOf({i, i, i}), remote(1)), 3u); // the remote is ignored
    }
    ASSERT_TRUE(runUntil(flow.io, [&] { return flow.session->deliveries.size() == 5; }));
    // Two receives are pending after the connect; each datagram still arrives once.
    flow.io.restart();
    // Keeps the loop running past the fifth delivery, so that a datagram handed over twice would
    // show up in the count below.
    flow.io.run_for(std::chrono::milliseconds(50));
    ASSERT_EQ(flow.session->deliveries.size(), 5u);
    for (const auto& delivery : flow.session->deliveries) {
        EXPECT_EQ(delivery.bytes.size(), 3u);
        EXPECT_EQ(delivery.source, nullptr);
        EXPECT_EQ(delivery.divertType, "");
    }
    // Five, not six: the datagram refused before the connect was not queued for later either.
    EXPECT_EQ(server.datagrams(), 5);
}

TEST(LocalUdp, BoundModeSendsToEachRemoteAndNamesEachSender)
{
    kvtest::UdpEchoServer first;
    kvtest::UdpEchoServer second;
    Flow<LocalUdp> flow;
    int protectCalls = 0;
    kvproxy::DirectSocketSettings settings;
    settings.bindAddress = "127.0.0.1";
    settings.protect = [&](int, uint8_t) { return ++protectCalls > 0; };
    // A bind address in the settings selects bound mode; one socket then serves every remote.
    flow.output->init(flow.io, *remote(first.port(), "cn2"), "", settings);
    EXPECT_TRUE(flow.output->bound());
    EXPECT_EQ(protectCalls, 1);
    EXPECT_EQ(flow.output->sendMsg(bufferOf({1}), nullptr), 1u); // to the flow's destination
    EXPECT_EQ(flow.output->sendMsg(bufferOf({2, 2}), remote(second.port())), 2u);
    ASSERT_TRUE(runUntil(flow.io, [&] { return flow.session->deliveries.size() == 2; }));
    std::vector<uint16_t> senders;
    for (const auto& delivery : flow.session->deliveries) {
        ASSERT_NE(delivery.source, nullptr);
        EXPECT_EQ(delivery.source->ipv4HostOrder(), INADDR_LOOPBACK);
        // The divert type comes from the flow's own endpoint: the reply from the second server
        // carries "cn2" too, although its remote was made with "local".
        EXPECT_EQ(delivery.divertType, "cn2");
        senders.push_back(delivery.source->port());
    }
    // The replies come from two independent servers and may arrive in either order, so both port
    // lists are sorted before they are compared.
    std::sort(senders.begin(), senders.end());
    std::vector<uint16_t> expected = {first.port(), second.port()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(senders, expected);
    EXPECT_EQ(flow.session->inputStarts, 0); // bound mode never waits for a connect
    // A socket that is not connected has no peer, hence the zero address and port.
    EXPECT_TRUE(flow.output->keyText().ends_with("|0.0.0.0|0"));
}

TEST(LocalUdp, DnsDatagramsGoToTheNamedServer)
{
    Flow<LocalUdp> connected;
    auto dns = remote(53);
    connected.output->init(connected.io, *dns, "10.9.8.7", {});
    EXPECT_EQ(connected.output->getEndPoint().ipv4HostOrder(), 0x0A090807u);

    Flow<LocalUdp> bound;
    kvproxy::DirectSocketSettings settings;
    settings.bindAddress = "127.0.0.1";
    // Port 9999 keeps the rule away from the flow's own destination, so the rewrite seen below
    // comes from sendMsg and the remote's port 53.
    bound.output->init(bound.io, *remote(9999), "10.9.8.7", settings);
    auto query = remote(53);
    bound.output->sendMsg(bufferOf({1}), query);
    EXPECT_EQ(query->ipv4HostOrder(), 0x0A090807u); // the caller's record is rewritten

    Flow<LocalUdp> noServer;
    // With an empty server name, a port 53 destination keeps its address.
    noServer.output->init(noServer.io, *remote(53), "", {});
    EXPECT_EQ(noServer.output->getEndPoint().ipv4HostOrder(), INADDR_LOOPBACK);
}

TEST(LocalUdp, AFailedConnectCancelsTheSession)
{
    Flow<LocalUdp> flow;
    auto unreachable = std::make_shared<EndPointAdapter>(0xFFFFFFFFu, 9, 17, "local", 0, 0); // broadcast
    flow.output->init(flow.io, *unreachable, "", {});
    ASSERT_TRUE(runUntil(flow.io, [&] { return flow.session->cancels == 1; }));
    EXPECT_EQ(flow.session->inputStarts, 0);
}

// Stops short of the record type and class, which each test appends: 0001 0001 for the A query,
// 001c 0001 for the AAAA one.
const std::string kQuery = "abcd 0100 0001 0000 0000 0000 076578616d706c65 036f7267 00";

TEST(DnsResponser, AnswersEachQueryLaterAsTheFlowsServer)
{
    Flow<kvproxy::DnsResponser> flow;
    flow.output->init(flow.io, EndPointAdapter(0x08080808, 53, 17, "tunnel", 0, 0), "10.1.2.3");
    EXPECT_EQ(flow.output->nativeHandle(), -1);
    EXPECT_EQ(flow.output->keyText(), "udp:");
    const BufferPtr a = bufferOf(kvtest::fromHex(kQuery + "0001 0001"));
    EXPECT_EQ(flow.output->sendMsg(a, nullptr), a->size());
    EXPECT_TRUE(flow.session->deliveries.empty()); // never from inside sendMsg
    flow.output->sendMsg(bufferOf(kvtest::fromHex(kQuery + "001c 0001")), nullptr);
    flow.output->sendMsg(bufferOf(kvtest::fromHex("abcd")), nullptr); // no query: dropped
    ASSERT_TRUE(runUntil(flow.io, [&] { return flow.session->deliveries.size() == 2; }));
    const auto& answerA = flow.session->deliveries[0];
    // The last four bytes, 0a010203, are the address given to init, 10.1.2.3.
    EXPECT_TRUE(kvtest::toHex(answerA.bytes).ends_with("c00c000100010000003c00040a010203"));
    EXPECT_EQ(answerA.source->ipv4HostOrder(), 0x08080808u);
    EXPECT_EQ(answerA.source->port(), 53);
    const auto& answerAaaa = flow.session->deliveries[1];
    // Two hex digits make a byte, so offset 12 is byte 6 of the DNS header, where the 16-bit
    // answer count sits.
    EXPECT_EQ(kvtest::toHex(answerAaaa.bytes).substr(12, 4), "0000"); // no answer record
}

TEST(DnsResponser, AQueryWhoseSessionIsGoneIsDropped)
{
    Flow<kvproxy::DnsResponser> flow;
    flow.output->init(flow.io, EndPointAdapter(0x08080808, 53, 17, "tunnel", 0, 0), "10.1.2.3");
    const BufferPtr query = bufferOf(kvtest::fromHex(kQuery + "0001 0001"));
    EXPECT_EQ(flow.output->sendMsg(query, nullptr), query->size());
    // The query is already accepted and its answer still pending when the test lets go of the
    // session; running the loop afterwards must simply end without a crash.
    flow.session.reset();
    flow.io.run_for(std::chrono::milliseconds(20));
}

} // namespace
