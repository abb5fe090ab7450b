// The redirect listeners through their public entries, with real loopback sockets: a TCP client
// of the listener is a flow whose destination is its own address (the redirect convention: the
// peer stands for the destination), a UDP client a DNS flow to 127.0.0.1:53; the stand-in hub
// echoes what reaches the outputs. The engine's loop runs on the test thread between steps.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "client/LocalPeerTrust.h"
#include "common/ClientConfigure.h"
#include "helper/lwip/GatewayStandIns.h"
#include "lwip/LwipManager.h"
#include "lwip/StackPort.h"
#include "redirect/RedirectManager.h"
#include "session/FlowSession.h"
#include "session/SessionClock.h"
#include "support/LogCapture.h"
#include "support/RunUntil.h"
#include "support/TrustedPeerCases.h"

namespace kvtest {
namespace {

using kvproxy::RedirectManager;

// Takes nothing until opened, then one byte a call, confirmed at once; records what it took and
// where the upload's end came.
class GatedTcpOutput : public StandInOutput {
public:
    using StandInOutput::StandInOutput;
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>&) override
    {
        if (!m_open || buffer->empty()) {
            return 0;
        }
        log.push_back(static_cast<char>(buffer->data()[0]));
        if (auto s = session()) {
            s->onOutputSent(1, buffer);
        }
        return 1;
    }
    void finishUpload() override { log += "<end>"; }
    void open()
    {
        m_open = true;
        if (auto s = session()) {
            s->startInputRead();
        }
    }
    std::string log;

private:
    bool m_open = false;
};

// A free port on 127.0.0.1 for both TCP and UDP.
uint16_t freeLoopbackPort()
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length);
        const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
        const bool free = ::bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::close(udp);
        ::close(tcp);
        if (free) {
            return ntohs(address.sin_port);
        }
    }
    return 0;
}

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A client socket of the test; closed with the fixture.
struct Client {
    explicit Client(int type) : fd(::socket(AF_INET, type, 0)) {}
    Client(int family, int type) : fd(::socket(family, type, 0)) {}
    // A socket made elsewhere, closed with the client.
    struct Adopt {};
    Client(Adopt, int owned) : fd(owned) {}
    // A socket of the case's user.
    Client(int type, const kvtest::TrustedPeerCase& peer) : fd(kvtest::trustedPeerSocket(peer, type)) {}
    ~Client()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    uint16_t port() const
    {
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    int fd;
};

class RedirectManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_port = freeLoopbackPort();
        ASSERT_NE(m_port, 0);
        auto& config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->defaultConfig();
        config.m_redirectAddress = "127.0.0.1";
        config.m_redirectPort = m_port;
        m_hub = std::make_shared<StandInHub>(*m_io);
        m_hub->makeOutput = [this](EndPointAdapter& remote) -> std::shared_ptr<kvproxy::OutputTransportBase> {
            if (m_noOutput) {
                return nullptr;
            }
            if (remote.transportProtocol() == 6) {
                return std::make_shared<EchoTcpOutput>(*m_io, remote);
            }
            return std::make_shared<EchoUdpOutput>(*m_io, remote);
        };
        m_manager = std::make_shared<RedirectManager>(
            m_io,
            [this](const RedirectManager::EndPoint& source, const RedirectManager::EndPoint& destination) {
                m_actionAsked.push_back(source->addressPortText() + ">" + destination->addressPortText());
                return m_action;
            },
            [this](const uint8_t* bytes, uint32_t length) {
                m_dnsChecked.emplace_back(reinterpret_cast<const char*>(bytes), length);
                return m_dnsAction;
            });
        m_manager->setPeerCheck(kvproxy::localPeerTrusted);
        m_manager->setDatagramGuard(unfilteredDatagrams());
        m_manager->initial();
        m_manager->setIntermediary(m_hub);
    }

    void TearDown() override
    {
        kvproxy::installTrustedPeers("", {});
        if (m_manager) {
            m_manager->deinitial();
            pump(std::chrono::milliseconds(20));
        }
        auto& config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->defaultConfig();
        config.m_redirectAddress.clear();
        config.m_redirectPort = 0;
    }

    void pump(std::chrono::milliseconds time)
    {
        m_io->restart();
        m_io->run_for(time);
    }

    // Runs the engine's loop until `done` (or the bound of a wait for what is sure to come passed);
    // `done` runs once per round.
    template <typename Done> bool pumpUntil(Done done)
    {
        const auto end = std::chrono::steady_clock::now() + kvtest::kLoadedWait;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) {
                return true;
            }
            pump(std::chrono::milliseconds(10));
        }
        return done();
    }

    // A client of the test's own (`client` when given: a socket made as another user).
    std::unique_ptr<Client> connectTcp(std::unique_ptr<Client> client = nullptr)
    {
        if (!client) {
            client = std::make_unique<Client>(SOCK_STREAM);
        }
        const sockaddr_in address = loopback(m_port);
        EXPECT_EQ(::connect(client->fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        return client;
    }

    // Bytes the client can read now; "" when none; "<closed>" at the end of the stream or a reset.
    static std::string readNow(const Client& client) { return readNow(client.fd); }
    static std::string readNow(int fd)
    {
        char bytes[70000];
        const ssize_t n = ::recv(fd, bytes, sizeof(bytes), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            return "<closed>";
        }
        return n < 0 ? std::string() : std::string(bytes, static_cast<size_t>(n));
    }

    std::string receive(const Client& client) { return receive(client.fd); }
    std::string receive(int fd)
    {
        std::string got;
        pumpUntil([&] {
            got += readNow(fd);
            return !got.empty();
        });
        return got;
    }

    void sendDatagram(const Client& client, const std::string& payload)
    {
        const sockaddr_in address = loopback(m_port);
        ASSERT_EQ(::sendto(client.fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                           sizeof(address)),
                  static_cast<ssize_t>(payload.size()));
    }

    // Advances the session clock by `seconds` and sweeps once.
    void sweepAfter(int seconds)
    {
        for (int i = 0; i < seconds; ++i) {
            kvproxy::advanceSessionClock();
        }
        m_manager->releaseSession();
        pump(std::chrono::milliseconds(10));
    }

    std::shared_ptr<boost::asio::io_context> m_io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<StandInHub> m_hub;
    std::shared_ptr<RedirectManager> m_manager;
    uint16_t m_port = 0;
    std::string m_action = "tunnel";
    std::string m_dnsAction = "local";
    bool m_noOutput = false;
    std::vector<std::string> m_actionAsked;
    std::vector<std::string> m_dnsChecked;
};

TEST_F(RedirectManagerTest, TcpConnectionGoesToItsPeerThroughTheActionTheCallbackNames)
{
    EXPECT_EQ(m_manager->tcpPort(), m_port);
    auto client = connectTcp();
    const std::string peer = "127.0.0.1:" + std::to_string(client->port());
    ASSERT_TRUE(pumpUntil([&] { return m_manager->sessionCount() == 1; }));
    EXPECT_EQ(m_actionAsked, std::vector<std::string>{"0.0.0.0:0>" + peer});
    EXPECT_EQ(m_hub->flows(), std::vector<std::string>{peer + "/6/tunnel"});

    // Bytes go through the session both ways, more than one read's worth included.
    const std::string big(20000, 'x');
    ASSERT_EQ(::send(client->fd, "hello", 5, 0), 5);
    EXPECT_EQ(receive(*client), "hello");
    ASSERT_EQ(::send(client->fd, big.data(), big.size(), 0), static_cast<ssize_t>(big.size()));
    std::string echoed;
    ASSERT_TRUE(pumpUntil([&] {
        echoed += readNow(*client);
        return echoed.size() >= big.size();
    }));
    EXPECT_EQ(echoed, big);

    // A half-close still gets what the far side sends after it, then the end.
    ASSERT_EQ(::send(client->fd, "tail", 4, 0), 4);
    ::shutdown(client->fd, SHUT_WR);
    std::string rest;
    ASSERT_TRUE(pumpUntil([&] {
        rest += readNow(*client);
        return rest.find("<closed>") != std::string::npos;
    }));
    EXPECT_EQ(rest, "tail<closed>");
}

// The client's end reaches the output only after the bytes that waited for it.
TEST_F(RedirectManagerTest, ClientEndWaitsBehindBytesTheOutputHasNotTakenYet)
{
    std::shared_ptr<GatedTcpOutput> gate;
    m_hub->makeOutput = [&](EndPointAdapter& remote) -> std::shared_ptr<kvproxy::OutputTransportBase> {
        gate = std::make_shared<GatedTcpOutput>(remote);
        return gate;
    };
    auto client = connectTcp();
    ASSERT_TRUE(pumpUntil([&] { return gate != nullptr; }));
    ASSERT_EQ(::send(client->fd, "abc", 3, 0), 3);
    ::shutdown(client->fd, SHUT_WR);
    pump(std::chrono::milliseconds(50));
    EXPECT_EQ(gate->log, "");
    gate->open();
    ASSERT_TRUE(pumpUntil([&] { return gate->log.find("<end>") != std::string::npos; }));
    EXPECT_EQ(gate->log, "abc<end>");
}

struct RefusedTcpCase {
    const char* name;
    const char* action;
    bool noOutput;
};

class RedirectRefusesTcp : public RedirectManagerTest, public ::testing::WithParamInterface<RefusedTcpCase> {};

// A refused connection is closed at once (no client waits on a connection nobody reads), keeps no
// session, and the listener goes on accepting.
TEST_P(RedirectRefusesTcp, ClosesAtOnceAndAcceptsTheNext)
{
    LogCapture log;
    m_action = GetParam().action;
    m_noOutput = GetParam().noOutput;
    auto refused = connectTcp();
    EXPECT_EQ(receive(*refused), "<closed>");
    EXPECT_EQ(m_manager->sessionCount(), 0U);
    // A blocked connection never asks for an output; one the hub cannot serve says so.
    EXPECT_EQ(m_hub->flows().size(), GetParam().noOutput ? 1U : 0U);
    if (GetParam().noOutput) {
        EXPECT_TRUE(log.contains("[tcp]: transporter get or seesion get failed")) << log.text();
    }

    m_action = "tunnel";
    m_noOutput = false;
    auto next = connectTcp();
    ASSERT_TRUE(pumpUntil([&] { return m_manager->sessionCount() == 1; }));
    ASSERT_EQ(::send(next->fd, "ok", 2, 0), 2);
    EXPECT_EQ(receive(*next), "ok");
}

INSTANTIATE_TEST_SUITE_P(Redirect, RedirectRefusesTcp,
                         ::testing::Values(RefusedTcpCase{"block", "block", false},
                                           RefusedTcpCase{"noOutput", "tunnel", true}),
                         [](const auto& info) { return std::string(info.param.name); });

class RedirectManagerPeers : public RedirectManagerTest, public ::testing::WithParamInterface<TrustedPeerCase> {};

// Every local user reaches the TCP listener on loopback, and a redirected connection names the
// address and port the engine connects out to: only root and the helper's group are served. A
// stranger's connection is closed before any outbound is asked for, and logged. (The DNS
// listener's senders are judged by the packet filter: tests/helper/client/DatagramSenders_netns_test.)
TEST_P(RedirectManagerPeers, OnlyRootAndTheHelpersGroupAreServed)
{
    kvproxy::installTrustedPeers(kTrustedPeerGroup, {});
    LogCapture log;
    const TrustedPeerCase& peer = GetParam();
    auto tcp = connectTcp(std::make_unique<Client>(SOCK_STREAM, peer));
    ASSERT_GE(tcp->fd, 0);
    ASSERT_EQ(::send(tcp->fd, "hi", 2, 0), 2);
    if (peer.trusted) {
        EXPECT_EQ(receive(*tcp), "hi");
        EXPECT_EQ(m_hub->flows().size(), 1U);
        EXPECT_FALSE(log.contains("is not trusted")) << log.text();
    } else {
        EXPECT_EQ(receive(*tcp), "<closed>");
        EXPECT_TRUE(m_actionAsked.empty());
        EXPECT_TRUE(m_hub->flows().empty());
        const std::string tcpPort = std::to_string(tcp->port());
        EXPECT_TRUE(log.contains("redirect tcp peer 127.0.0.1:" + tcpPort + " is not trusted, refused")) << log.text();
    }
}

INSTANTIATE_TEST_SUITE_P(Redirect, RedirectManagerPeers, ::testing::ValuesIn(trustedPeerCases()), trustedPeerCaseName);

TEST_F(RedirectManagerTest, DatagramsOfEachClientAreOneDnsFlowCheckedBothWays)
{
    EXPECT_EQ(m_manager->udpPort(), m_port);
    Client first(SOCK_DGRAM);
    Client second(SOCK_DGRAM);
    sendDatagram(first, "query-1");
    EXPECT_EQ(receive(first), "query-1");
    // The first datagram decides the flow; the answer (from port 53) is checked too.
    EXPECT_EQ(m_dnsChecked, (std::vector<std::string>{"query-1", "query-1"}));
    EXPECT_EQ(m_hub->flows(), std::vector<std::string>{"127.0.0.1:53/17/local"});

    sendDatagram(first, "query-2");
    EXPECT_EQ(receive(first), "query-2");
    sendDatagram(second, "other");
    EXPECT_EQ(receive(second), "other");
    EXPECT_EQ(m_manager->udpFlowCount(), 2U);
    EXPECT_EQ(m_manager->sessionCount(), 2U);
    EXPECT_EQ(m_hub->flows().size(), 2U);
}

// A UDP socket bound to `address`:`port`; -1 when the address and port cannot be had.
int boundDatagramSocket(const char* address, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &local.sin_addr);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Two clients whose address and port, written out and run together, read alike (127.0.0.1 port
// 12345 and 127.0.0.11 port 2345 both read "127.0.0.112345") are two clients: each query is
// answered to its own sender, never to the other.
TEST_F(RedirectManagerTest, ClientsWhoseAddressAndPortReadAlikeRunTogetherHaveFlowsOfTheirOwn)
{
    std::unique_ptr<Client> first;
    std::unique_ptr<Client> second;
    // The first pair of ports both sockets can have.
    for (const uint16_t port : {12345, 23456, 34567, 45678, 56789, 13579, 24681, 35792, 46813, 57924}) {
        const std::string text = std::to_string(port);
        const std::string otherAddress = "127.0.0.1" + text.substr(0, 1);
        const auto otherPort = static_cast<uint16_t>(std::stoi(text.substr(1)));
        const int one = boundDatagramSocket("127.0.0.1", port);
        const int other = boundDatagramSocket(otherAddress.c_str(), otherPort);
        if (one >= 0 && other >= 0) {
            first = std::make_unique<Client>(Client::Adopt{}, one);
            second = std::make_unique<Client>(Client::Adopt{}, other);
            break;
        }
        for (const int fd : {one, other}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    ASSERT_TRUE(first && second) << "no pair of ports was free";
    sendDatagram(*first, "from-first");
    EXPECT_EQ(receive(*first), "from-first");
    sendDatagram(*second, "from-second");
    std::string toFirst;
    std::string toSecond;
    pumpUntil([&] {
        toFirst += readNow(*first);
        toSecond += readNow(*second);
        return !toFirst.empty() || !toSecond.empty();
    });
    EXPECT_EQ(toSecond, "from-second");
    EXPECT_EQ(toFirst, "") << "the second client's answer went to the first";
    EXPECT_EQ(m_manager->udpFlowCount(), 2U);
    EXPECT_EQ(m_hub->flows().size(), 2U);
}

// Datagrams no DNS server would send (empty, larger than a read buffer) are carried or cut like
// any other: the listener serves the next client afterwards.
TEST_F(RedirectManagerTest, OddDatagramsLeaveTheListenerServing)
{
    Client odd(SOCK_DGRAM);
    sendDatagram(odd, std::string());
    sendDatagram(odd, std::string(60000, 'z'));
    pump(std::chrono::milliseconds(50));
    while (!readNow(odd).empty()) {
    }
    Client next(SOCK_DGRAM);
    sendDatagram(next, "fine");
    EXPECT_EQ(receive(next), "fine");
}

// A client whose flow could not be made is not remembered: its next query gets a flow.
TEST_F(RedirectManagerTest, UdpClientWithoutOutputTriesAgainWithItsNextQuery)
{
    m_noOutput = true;
    Client client(SOCK_DGRAM);
    sendDatagram(client, "lost");
    pump(std::chrono::milliseconds(50));
    EXPECT_EQ(m_manager->udpFlowCount(), 0U);
    m_noOutput = false;
    sendDatagram(client, "again");
    EXPECT_EQ(receive(client), "again");
    EXPECT_EQ(m_manager->udpFlowCount(), 1U);
}

// While no client's flow can be made, every new client fails alike: the log says so once a
// second, not once a client.
TEST_F(RedirectManagerTest, ClientsWhoseFlowsCannotBeMadeFailWithOneLineASecond)
{
    m_noOutput = true;
    constexpr size_t kClients = 500;
    constexpr size_t kBatch = 50; // what the listener's receive buffer surely holds
    std::vector<std::unique_ptr<Client>> clients;
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    for (size_t sent = 0; sent < kClients; sent += kBatch) {
        for (size_t i = 0; i < kBatch; ++i) {
            clients.push_back(std::make_unique<Client>(SOCK_DGRAM));
            sendDatagram(*clients.back(), "query");
        }
        // Each client read had its query checked before its flow failed.
        pumpUntil([&] { return m_dnsChecked.size() >= sent + kBatch; });
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(m_dnsChecked.size(), kClients);
    EXPECT_EQ(m_manager->udpFlowCount(), 0U);
    const size_t lines = log.count("[udp]: transporter get or seesion get failed");
    EXPECT_GE(lines, 1u) << log.text();
    EXPECT_LE(lines, static_cast<size_t>(seconds.count()) + 1) << "in " << seconds.count() << " s";
}

TEST_F(RedirectManagerTest, SweepCancelsIdleFlowsAndReleasesThemAfterTheirLinger)
{
    Client udp(SOCK_DGRAM);
    sendDatagram(udp, "q");
    EXPECT_EQ(receive(udp), "q");
    ASSERT_EQ(m_manager->sessionCount(), 1U);

    sweepAfter(1);
    EXPECT_EQ(m_manager->sessionCount(), 1U); // not idle long enough
    EXPECT_EQ(m_manager->udpFlowCount(), 1U);

    sweepAfter(kvproxy::FlowSession::kIdleSeconds);
    EXPECT_EQ(m_manager->udpFlowCount(), 0U); // cancelled: its input closed, the client forgotten
    EXPECT_EQ(m_manager->sessionCount(), 1U); // lingering

    sweepAfter(kvproxy::FlowSession::kLingerSeconds + 1);
    EXPECT_EQ(m_manager->sessionCount(), 0U);

    // A new query of the same client makes a new flow.
    sendDatagram(udp, "q2");
    EXPECT_EQ(receive(udp), "q2");
    EXPECT_EQ(m_manager->udpFlowCount(), 1U);
}

TEST_F(RedirectManagerTest, SweepReleasesATcpFlowOnceBothSidesEnded)
{
    auto tcp = connectTcp();
    ASSERT_EQ(::send(tcp->fd, "x", 1, 0), 1);
    EXPECT_EQ(receive(*tcp), "x");
    ASSERT_EQ(m_manager->sessionCount(), 1U);
    sweepAfter(1);
    EXPECT_EQ(m_manager->sessionCount(), 1U); // a live connection stays

    tcp.reset(); // the client goes
    pump(std::chrono::milliseconds(50));
    sweepAfter(1);
    EXPECT_EQ(m_manager->sessionCount(), 0U);
}

TEST_F(RedirectManagerTest, DeinitialReleasesFlowsAndClosesBothListeners)
{
    auto tcp = connectTcp();
    ASSERT_TRUE(pumpUntil([&] { return m_manager->sessionCount() == 1; }));
    m_manager->deinitial();
    pump(std::chrono::milliseconds(20));
    EXPECT_EQ(m_manager->tcpPort(), 0);
    EXPECT_EQ(m_manager->udpPort(), 0);
    Client late(SOCK_STREAM);
    const sockaddr_in address = loopback(m_port);
    EXPECT_NE(::connect(late.fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // The port is free for the next start.
    EXPECT_EQ(::bind(Client(SOCK_DGRAM).fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    m_manager.reset();
}

// A redirect address that is no IP address: logged, nothing listens, and the sweep's accept
// retries fail quietly into the log instead of ending the engine.
TEST(RedirectManagerConfig, UnusableAddressIsLoggedAndNothingListens)
{
    LogCapture log;
    auto& config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->defaultConfig();
    config.m_redirectAddress = "not-an-address";
    config.m_redirectPort = 5353;
    auto io = std::make_shared<boost::asio::io_context>();
    auto manager = std::make_shared<RedirectManager>(io, nullptr, nullptr);
    manager->setPeerCheck(kvproxy::localPeerTrusted);
    manager->setDatagramGuard(unfilteredDatagrams());
    manager->initial();
    manager->releaseSession();
    io->run_for(std::chrono::milliseconds(20));
    EXPECT_EQ(manager->tcpPort(), 0);
    EXPECT_EQ(manager->udpPort(), 0);
    EXPECT_TRUE(log.contains("init redirect input failed")) << log.text();
    manager->deinitial();
    config.m_redirectAddress.clear();
    config.m_redirectPort = 0;
}

// A listener on every address would let any host that reaches it make the engine connect out
// through the relay: an address that is not a loopback one is replaced by loopback, and logged.
TEST(RedirectManagerConfig, ANonLoopbackAddressListensOnLoopbackInstead)
{
    LogCapture log;
    auto& config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->defaultConfig();
    config.m_redirectAddress = "0.0.0.0";
    config.m_redirectPort = freeLoopbackPort();
    auto io = std::make_shared<boost::asio::io_context>();
    auto manager = std::make_shared<RedirectManager>(
        io, [](const RedirectManager::EndPoint&, const RedirectManager::EndPoint&) { return std::string("tunnel"); },
        nullptr);
    manager->setPeerCheck(kvproxy::localPeerTrusted);
    manager->setDatagramGuard(unfilteredDatagrams());
    manager->initial();
    ASSERT_EQ(manager->tcpPort(), config.m_redirectPort) << log.text();
    // Bound to 127.0.0.1 only: the same port on another local address is free.
    Client other(SOCK_STREAM);
    sockaddr_in address = loopback(config.m_redirectPort);
    address.sin_addr.s_addr = htonl(0x7F000002);
    EXPECT_EQ(::bind(other.fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_TRUE(log.contains("redirect address 0.0.0.0 is not a loopback address, listening on 127.0.0.1 instead"))
        << log.text();
    manager->deinitial();
    config.m_redirectAddress.clear();
    config.m_redirectPort = 0;
}

// A peer that is no IPv4 address (an IPv6 listener address) cannot name a flow's destination: the
// connection is closed and logged, and the listener accepts the next one.
TEST(RedirectManagerConfig, Ipv6PeerIsClosedAndLogged)
{
    LogCapture log;
    auto& config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->defaultConfig();
    config.m_redirectAddress = "::1";
    config.m_redirectPort = freeLoopbackPort();
    auto io = std::make_shared<boost::asio::io_context>();
    bool asked = false;
    auto manager = std::make_shared<RedirectManager>(
        io,
        [&](const RedirectManager::EndPoint&, const RedirectManager::EndPoint&) {
            asked = true;
            return std::string("tunnel");
        },
        nullptr);
    manager->setPeerCheck(kvproxy::localPeerTrusted);
    manager->setDatagramGuard(unfilteredDatagrams());
    manager->initial();
    if (manager->tcpPort() == 0) {
        manager->deinitial();
        config.m_redirectAddress.clear();
        config.m_redirectPort = 0;
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        Client client(AF_INET6, SOCK_STREAM);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(config.m_redirectPort);
        ASSERT_EQ(::connect(client.fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        char byte = 0;
        ssize_t n = -1;
        kvtest::runUntil(*io, [&] {
            n = ::recv(client.fd, &byte, 1, MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                n = 0; // reset: closed too
            }
            return n >= 0;
        });
        EXPECT_EQ(n, 0); // closed by the listener
    }
    EXPECT_FALSE(asked);
    EXPECT_EQ(manager->sessionCount(), 0U);
    EXPECT_TRUE(log.contains("create redirect tcp session failed, message:bad address cast")) << log.text();
    manager->deinitial();
    config.m_redirectAddress.clear();
    config.m_redirectPort = 0;
}

// The gateway makes the redirect listeners only when the start configuration names an address
// and a port, sweeps them with its housekeeping and stops them with itself.
TEST(GatewayRedirect, ListenersFollowTheGatewaysLife)
{
    auto io = std::make_shared<boost::asio::io_context>();
    auto& config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->defaultConfig();
    kvproxy::wireStackPort();
    {
        auto gateway = std::make_shared<kvproxy::LwipManager>(io, 0);
        gateway->setIntermediary(std::make_shared<StandInHub>(*io));
        gateway->initial();
        EXPECT_EQ(gateway->redirectManager(), nullptr);
        gateway->deinitial();
    }
    const uint16_t port = freeLoopbackPort();
    config.m_redirectAddress = "127.0.0.1";
    config.m_redirectPort = port;
    auto hub = std::make_shared<StandInHub>(*io);
    hub->policy = StandInHub::Policy::kSink;
    auto gateway = std::make_shared<kvproxy::LwipManager>(io, 0);
    gateway->setIntermediary(hub);
    gateway->initial();
    ASSERT_NE(gateway->redirectManager(), nullptr);
    const std::shared_ptr<RedirectManager> redirect = gateway->redirectManager();
    EXPECT_EQ(redirect->tcpPort(), port);

    Client udp(SOCK_DGRAM);
    const sockaddr_in address = loopback(port);
    ASSERT_EQ(::sendto(udp.fd, "q", 1, 0, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 1);
    kvtest::runUntil(*io, [&] { return redirect->sessionCount() > 0; });
    ASSERT_EQ(redirect->sessionCount(), 1U);
    // Idle, then lingering, then gone: each housekeeping cycle sweeps the redirect flows too.
    for (uint32_t i = 0; i < kvproxy::FlowSession::kIdleSeconds + kvproxy::FlowSession::kLingerSeconds + 5; ++i) {
        gateway->housekeepingCycle();
    }
    EXPECT_EQ(redirect->sessionCount(), 0U);

    gateway->deinitial();
    EXPECT_EQ(redirect->tcpPort(), 0);
    EXPECT_EQ(redirect->udpPort(), 0);
    config.m_redirectAddress.clear();
    config.m_redirectPort = 0;
}

} // namespace
} // namespace kvtest
