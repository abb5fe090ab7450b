// The ping manager's request handling and the connectivity probes against loopback peers: a public
// destination needs only a connect, a probe server must echo the request's time, and a peer that
// answers otherwise is told apart.
#include "ping/connectivity/PingManager.h"

#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/Eventually.h"
#include "support/Ipv6Loopback.h"
#include "support/LogCapture.h"
#include "support/LoopbackUdpSocket.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

namespace proxyPing {
namespace {

// Runs PingManager from request text to reported results, then checks the probe datagram functions
// without any socket. The probing tests build a request, start it with a callback that stores each
// text in Results, and poll until the closing document arrives or time runs out. They then stop
// the manager and examine the stored texts. The lock in Results lets the callback add texts while
// the test polls.
struct Results {
    std::mutex mutex;
    std::vector<std::string> texts;
    void add(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        texts.push_back(text);
    }
    std::vector<std::string> get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return texts;
    }
    // Holds only while the closing document is the last text, so a result delivered after it would
    // turn this false again. The two get() calls take separate copies; since texts are only ever
    // added, the second cannot be empty when the first was not.
    bool finished() { return !get().empty() && get().back() == "{\"isFinish\":true}"; }
};

TEST(PingManager, ConnectivityRequestText)
{
    // The repeated port 7025 stays in the text: the list is neither sorted nor reduced to distinct
    // ports.
    EXPECT_EQ(PingManager::makeConnectivityConfig("10.0.0.1", {7025, 2080, 7025}, "tcp", false),
              "{\"type\":\"connectivity\",\"destAddress\":[{\"ip\":\"10.0.0.1\",\"protocol\":\"tcp\",\"ports\":"
              "[7025,2080,7025],\"isPublic\":false}]}");
    EXPECT_EQ(PingManager::makeConnectivityConfig("::1", {}, "udp", true),
              "{\"type\":\"connectivity\",\"destAddress\":[{\"ip\":\"::1\",\"protocol\":\"udp\",\"ports\":[],"
              "\"isPublic\":true}]}");
}

// The type is matched with its case: "Connectivity" is reported as unknown. A "delay" request also
// leaves the manager finished, but without a log line. A "destAddress" that is not an array counts
// as a wrong config.
TEST(PingManager, RequestsItCannotRun)
{
    struct Case {
        const char* request;
        const char* line; // "" for none
    } cases[] = {
        {"not json", "ping config is wrong:not json"},
        {"[1]", "ping config is wrong:[1]"},
        {"{\"type\":1,\"destAddress\":[]}", "ping config is wrong:"},
        {"{\"type\":\"connectivity\",\"destAddress\":{}}", "ping config is wrong:"},
        {"{\"type\":\"Connectivity\",\"destAddress\":[]}", "unknow ping type:Connectivity"},
        {"{\"type\":\"delay\",\"destAddress\":[]}", ""},
    };
    for (const Case& c : cases) {
        // A capture for each case, so a line logged for one request cannot satisfy the check of
        // the next.
        kvtest::LogCapture log;
        auto manager = std::make_shared<PingManager>([](const std::string&) {});
        EXPECT_TRUE(manager->isFinish());
        manager->startPing(c.request);
        // A request that starts no probe must leave the manager finished, or a caller polling
        // isFinish would wait for nothing.
        EXPECT_TRUE(manager->isFinish()) << c.request;
        if (c.line[0] == '\0') {
            EXPECT_TRUE(log.messages().empty()) << c.request;
        } else {
            EXPECT_TRUE(log.contains(c.line)) << c.request << ": " << log.text();
        }
        manager->stop();
    }
}

TEST(PingManager, AnIcmpDestinationGetsOneEchoWithoutPorts)
{
    Results results;
    auto manager = std::make_shared<PingManager>([&](const std::string& text) { results.add(text); });
    // The kernel answers echo requests to the loopback address. An ICMP destination needs no
    // "ports", but one that is not an array is refused.
    manager->startPing(R"({"type":"connectivity","destAddress":[{"ip":"127.0.0.1","protocol":"icmp"},)"
                       R"({"ip":"127.0.0.1","protocol":"icmp","ports":80}]})");
    ASSERT_TRUE(kvtest::eventually([&] { return results.finished(); }));
    manager->stop();
    const std::vector<std::string> texts = results.get();
    ASSERT_EQ(texts.size(), 2u) << "the destination with \"ports\" 80 was refused";
    // Searching backwards from position 0 can match only at the start of the text, so this is a
    // prefix test.
    EXPECT_EQ(texts[0].rfind(R"({"ip":"127.0.0.1","delay":)", 0), 0u) << texts[0];
    // The prefix above would also accept a delay of -1, so that value is ruled out separately.
    EXPECT_EQ(texts[0].find(R"("delay":-1)"), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find(R"("protocol":"icmp"})"), std::string::npos);
}

// The probe's socket takes the destination's family: an IPv6 destination is reached too.
class PublicTcpDestination : public ::testing::TestWithParam<const char*> {};

TEST_P(PublicTcpDestination, NeedsOnlyAConnect)
{
    const std::string address = GetParam();
    const auto loopback = boost::asio::ip::make_address(address);
    if (loopback.is_v6() && !kvtest::ipv6LoopbackUsable()) {
        GTEST_SKIP() << "no IPv6 loopback here: ::1 cannot be bound";
    }
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port. Nothing calls accept or runs the io_context: the
    // kernel completes the handshake for a listening socket, which is enough for a destination
    // marked public.
    boost::asio::ip::tcp::acceptor acceptor(io, {loopback, 0});
    const uint16_t port = acceptor.local_endpoint().port();
    Results results;
    auto manager = std::make_shared<PingManager>([&](const std::string& text) { results.add(text); });
    manager->startPing(PingManager::makeConnectivityConfig(address, {port}, "tcp", true));
    ASSERT_TRUE(kvtest::eventually([&] { return results.finished(); }));
    // The detection counts its last probe as done only once it has handed the completion over.
    EXPECT_TRUE(kvtest::eventually([&] { return manager->isFinish(); }));
    manager->stop();
    const auto texts = results.get();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "{\"ip\":\"" + address + "\",\"port\":" + std::to_string(port) +
                            ",\"protocol\":\"tcp\",\"isSuccess\":true}");
}

// The suffixes come from the index because a test name may not contain the dots and colons of the
// addresses. Index 0 is Ipv4 and every other index Ipv6, so a third address would need a name of
// its own.
INSTANTIATE_TEST_SUITE_P(PingManager, PublicTcpDestination, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return std::string(info.index == 0 ? "Ipv4" : "Ipv6"); });

// More ports than start at once (20): each result lets a waiting probe start, so every port is
// answered and the closing document follows the last of them.
TEST(PingManager, PortsBeyondTheFirstBatchAreProbedToo)
{
    const size_t kPorts = 25;
    boost::asio::io_context io;
    // All acceptors stay open together until the test ends, which keeps the 25 ports distinct and
    // listening while later probes wait for their turn.
    std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors;
    std::vector<uint16_t> ports;
    for (size_t i = 0; i < kPorts; ++i) {
        acceptors.push_back(std::make_unique<boost::asio::ip::tcp::acceptor>(
            io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)));
        ports.push_back(acceptors.back()->local_endpoint().port());
    }
    Results results;
    auto manager = std::make_shared<PingManager>([&](const std::string& text) { results.add(text); });
    manager->startPing(PingManager::makeConnectivityConfig("127.0.0.1", ports, "tcp", true));
    // Kept in a variable so that stop also runs after a timeout; a failing ASSERT would leave the
    // test before reaching it.
    const bool finished = kvtest::eventually([&] { return results.finished(); });
    manager->stop();
    const std::vector<std::string> texts = results.get();
    ASSERT_TRUE(finished) << texts.size() << " documents, no closing one";
    // 25 results and the closing document make 26 texts. This also guarantees that there is a last
    // element to leave out below.
    ASSERT_EQ(texts.size(), kPorts + 1);
    // A set, since the results may arrive in any order. With 25 results and 25 distinct ports each
    // found here, no port can have been reported twice.
    std::set<std::string> answered(texts.begin(), texts.end() - 1);
    for (uint16_t port : ports) {
        EXPECT_EQ(answered.count("{\"ip\":\"127.0.0.1\",\"port\":" + std::to_string(port) +
                                 ",\"protocol\":\"tcp\",\"isSuccess\":true}"),
                  1u)
            << port;
    }
}

TEST(PingManager, UdpPeerAnsweringOtherwiseIsToldApart)
{
    // A peer that echoes the whole datagram, header included, is not a probe server.
    boost::asio::io_context peerIo;
    boost::asio::ip::udp::socket peer(peerIo, {boost::asio::ip::address_v4::loopback(), 0});
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        // With a blocking receive the thread could wait forever for another datagram and never see
        // the stop flag, and join would hang. Instead an empty socket gives an error, followed by
        // a 2 ms sleep and another look at the flag.
        peer.non_blocking(true);
        while (!stop) {
            uint8_t datagram[2048];
            boost::asio::ip::udp::endpoint from;
            boost::system::error_code ec;
            const size_t n = peer.receive_from(boost::asio::buffer(datagram), from, 0, ec);
            if (!ec) {
                peer.send_to(boost::asio::buffer(datagram, n), from, 0, ec);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    });
    Results results;
    auto manager = std::make_shared<PingManager>([&](const std::string& text) { results.add(text); });
    // The false marks the destination as not public, so the content of the reply decides the
    // result, not merely its arrival.
    manager->startPing(PingManager::makeConnectivityConfig("127.0.0.1", {peer.local_endpoint().port()}, "udp", false));
    const bool finished = kvtest::eventually([&] { return results.finished(); });
    manager->stop();
    // The thread is ended and joined before any ASSERT, because returning from the test with a
    // joinable std::thread would terminate the whole program.
    stop = true;
    echo.join();
    ASSERT_TRUE(finished);
    EXPECT_NE(results.get()[0].find("\"isSuccess\":false,\"errorMessage\":\"unexpected json msg\""), std::string::npos)
        << results.get()[0];
}

TEST(PingManager, StopEndsDeliveryAtOnce)
{
    Results results;
    auto manager = std::make_shared<PingManager>([&](const std::string& text) { results.add(text); });
    kvtest::LoopbackUdpSocket silent;
    manager->startPing(PingManager::makeConnectivityConfig("127.0.0.1", {silent.port()}, "udp", false));
    // Read straight after startPing: the probe must already count as pending when that call
    // returns.
    EXPECT_FALSE(manager->isFinish());
    manager->stop();
    EXPECT_TRUE(manager->isFinish());
    // Leaves time for a late result to show up. After stop neither a probe result nor the closing
    // document may reach the callback.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(results.get().empty());
}

TEST(ProbeDatagram, ScramblingAndReplies)
{
    const ProbeIdentity identity;
    const std::string payload = connectivityRequest(101, "10.0.0.1");
    EXPECT_EQ(payload, "{\"time\":101,\"ip\":\"10.0.0.1\"}");
    const std::vector<uint8_t> datagram = encodeProbe(kProbeConnectivity, payload, identity);
    // The header takes 6 bytes and the payload here 28, so the datagram has 34.
    ASSERT_EQ(datagram.size(), payload.size() + 6);
    EXPECT_EQ(datagram[0], 0x00);
    EXPECT_EQ(datagram[1], 0x6E);
    EXPECT_EQ(datagram[2], 0x5D);
    EXPECT_EQ(datagram[3], 4);
    // Comparing a single byte is enough because the payload's length, 28, is below 256.
    EXPECT_EQ(datagram[5], payload.size());
    // The key repeats every 16 bytes.
    EXPECT_EQ(datagram[6] ^ static_cast<uint8_t>(payload[0]), datagram[22] ^ static_cast<uint8_t>(payload[16]));
    // Scrambling twice restores the payload.
    std::vector<uint8_t> again(datagram.begin() + 6, datagram.end());
    // Works in place, with the type found at byte 3 of the header and the payload's length without
    // the header.
    scrambleProbe(4, static_cast<uint16_t>(payload.size()), again.data(), again.size(), identity);
    EXPECT_EQ(std::string(again.begin(), again.end()), payload);
    // The echo of the scrambled payload matches; the whole datagram or another time does not.
    const uint16_t length = static_cast<uint16_t>(payload.size());
    EXPECT_EQ(checkProbeReply(datagram.data() + 6, payload.size(), length, 101, identity), ProbeReply::Match);
    EXPECT_EQ(checkProbeReply(datagram.data() + 6, payload.size(), length, 102, identity), ProbeReply::WrongTime);
    // The length argument remains that of the request, 28, while the reply has 34 bytes. With the
    // header in front the payload no longer unscrambles to a JSON object, the same kind of reply
    // the echoing UDP peer above sends.
    EXPECT_EQ(checkProbeReply(datagram.data(), datagram.size(), length, 101, identity), ProbeReply::NotObject);
    // An empty payload is allowed and gives the header alone.
    EXPECT_EQ(encodeProbe(4, "", identity).size(), 6u);
}

} // namespace
} // namespace proxyPing
