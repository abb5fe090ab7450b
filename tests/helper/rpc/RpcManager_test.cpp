// The hand-over manager through its public entry, on loopback: the hand-over peer of the tests
// (tests/rpc/handover_peer.py, written from the protocol apart from the engine's codec) hands TCP,
// UDP and ICMP flows over, and each must come back byte for byte from the outbound its divert
// rules choose. The stand-in hub gives "local" flows a real socket to their destination and
// "tunnel" flows an output that echoes, standing for the relay. The engine's loop runs on the test
// thread while the peer runs beside it.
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
#include "helper/lwip/GatewayPackets.h"
#include "helper/lwip/GatewayStandIns.h"
#include "lwip/LwipManager.h"
#include "lwip/StackPort.h"
#include "rpc/RpcManager.h"
#include "session/SessionClock.h"
#include "support/BackgroundProcess.h"
#include "support/DescriptorsExhausted.h"
#include "support/EchoServers.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "support/TrustedPeerCases.h"

namespace kvtest {
namespace {

using kvproxy::RpcManager;
using namespace std::chrono_literals;

// 127.0.0.1 goes straight out, everything else through the relay.
const char* const kDivert = R"({"divert":{"apiVersion":"1","dns":{"defaultOutTag":"tunnel","servers":[],"routing":)"
                            R"({"defaultOutTag":"tunnel","rules":[{"outTag":"local","ip":["127.0.0.1/32"]}]}}}})";
constexpr const char* kFar = "198.51.100.7";

// The stand-in hub, also recording the tun messages posted to it.
class RecordingHub : public StandInHub {
public:
    using StandInHub::StandInHub;
    void onTunMessage(uint32_t type, BufferPtr& buffer, uint32_t value) override
    {
        tunMessages.emplace_back(type, value);
        StandInHub::onTunMessage(type, buffer, value);
    }
    std::vector<std::pair<uint32_t, uint32_t>> tunMessages; // type, value
};

class RpcManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto* configure = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
        configure->m_gameId = 1;
        configure->defaultConfig().m_rpcListenAddress = "127.0.0.1";
        m_hub = std::make_shared<RecordingHub>(*m_io);
        m_hub->makeOutput = [this](EndPointAdapter& remote) -> std::shared_ptr<kvproxy::OutputTransportBase> {
            const bool local = remote.divertType() == "local";
            switch (remote.transportProtocol()) {
            case 6: {
                if (!local) {
                    return std::make_shared<EchoTcpOutput>(*m_io, remote);
                }
                auto output = std::make_shared<DirectTcpOutput>(*m_io, remote, SIZE_MAX);
                output->start();
                return output;
            }
            case 17: {
                if (!local) {
                    return std::make_shared<EchoUdpOutput>(*m_io, remote);
                }
                auto output = std::make_shared<DirectUdpOutput>(*m_io, remote);
                output->start();
                return output;
            }
            default:
                return std::make_shared<EchoIcmpOutput>(*m_io, remote);
            }
        };
        kvproxy::installTrustedPeers("", {});
        // The input listens on one port for TCP and UDP: a port found free for UDP may be taken
        // for TCP by a test running beside this one, so another is tried.
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = freeLoopbackPort(true);
            configure->defaultConfig().m_rpcListenPort = m_port;
            m_manager = std::make_shared<RpcManager>(m_io, 1);
            m_manager->setPeerCheck(kvproxy::localPeerTrusted);
            m_manager->setDatagramGuard(unfilteredDatagrams());
            m_manager->setIntermediary(m_hub);
            m_manager->initial();
            if (m_manager->tcpPort() == m_port) {
                break;
            }
            m_manager->deinitial();
        }
        ASSERT_EQ(m_manager->tcpPort(), m_port) << m_log.text();
    }

    void TearDown() override
    {
        kvproxy::installTrustedPeers("", {});
        m_manager->deinitial();
        pump(20ms);
        kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance();
        kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_gameId = 0;
    }

    void pump(std::chrono::milliseconds time)
    {
        m_io->restart();
        m_io->run_for(time);
    }

    // Runs the peer with `arguments` (as `user` when given) beside the engine's loop; its result
    // line.
    std::string handOver(const std::vector<std::string>& arguments, const std::string& user = "")
    {
        std::vector<std::string> argv;
        if (!user.empty()) {
            argv = {"setpriv", "--reuid=" + user, "--regid=nogroup", "--clear-groups"};
        }
        argv.insert(argv.end(), {"/usr/bin/python3", std::string(kvtest::testSourceDir()) + "/rpc/handover_peer.py",
                                 "--rpc", "127.0.0.1:" + std::to_string(m_port)});
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const std::string log = m_dir.file("peer" + std::to_string(m_runs++) + ".log");
        BackgroundProcess peer(argv, log);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (peer.running() && std::chrono::steady_clock::now() < deadline) {
            pump(10ms);
        }
        std::string output = readText(log);
        while (!output.empty() && output.back() == '\n') {
            output.pop_back();
        }
        return output.substr(output.rfind('\n') == std::string::npos ? 0 : output.rfind('\n') + 1);
    }

    std::vector<std::string> flows() const { return m_hub->flows(); }

    // A UDP socket of the test's own bound to `address`:`port` (0: any port).
    static int udpSocket(const char* address, uint16_t port)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &local.sin_addr);
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)), 0) << address << ":" << port;
        return fd;
    }

    static uint16_t portOf(int fd)
    {
        sockaddr_in local{};
        socklen_t length = sizeof(local);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin_port);
    }

    // A flow header to kFar port `port`: kind, action little-endian, port big-endian, address,
    // game 1 little-endian, is-game.
    static std::string flowHeader(uint8_t kind, uint8_t action, uint16_t port)
    {
        std::string header = {static_cast<char>(kind),      static_cast<char>(action),     0, 0, 0,
                              static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
        in_addr far{};
        ::inet_pton(AF_INET, kFar, &far);
        header.append(reinterpret_cast<const char*>(&far), 4);
        header += std::string{1, 0, 0, 0, 1};
        return header;
    }

    // `payload` as a datagram of a UDP flow to kFar port 9 with a header on every datagram.
    static std::string flowDatagram(const std::string& payload) { return flowHeader(0, 1, 9) + payload; }

    // Sends `datagram` from `fd` to the hand-over listener and returns the answer, or "" when none
    // came within `wait`.
    std::string exchange(int fd, const std::string& datagram, std::chrono::milliseconds wait = 2s)
    {
        sockaddr_in rpc{};
        rpc.sin_family = AF_INET;
        rpc.sin_port = htons(m_port);
        rpc.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(
            ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&rpc), sizeof(rpc)),
            static_cast<ssize_t>(datagram.size()));
        for (auto waited = 0ms; waited < wait; waited += 10ms) {
            pump(10ms);
            char answer[2048];
            const ssize_t n = ::recv(fd, answer, sizeof(answer), MSG_DONTWAIT);
            if (n >= 0) {
                return std::string(answer, static_cast<size_t>(n));
            }
        }
        return std::string();
    }

    // Sends `payload` as a datagram of a UDP flow to kFar port 9 and returns the answer's bytes
    // after its header, or "" when none came within two seconds.
    std::string carry(int fd, const std::string& payload)
    {
        const std::string answer = exchange(fd, flowDatagram(payload));
        return answer.size() >= 16 ? answer.substr(16) : std::string();
    }

    LogCapture m_log;
    TempDir m_dir;
    std::shared_ptr<boost::asio::io_context> m_io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<RecordingHub> m_hub;
    std::shared_ptr<RpcManager> m_manager;
    uint16_t m_port = 0;
    int m_runs = 0;
};

TEST_F(RpcManagerTest, EveryKindOfFlowReachesTheOutboundItsRulesChoose)
{
    ASSERT_TRUE(m_manager->setDivertFilter(kDivert));
    TcpEchoServer tcpServer;
    UdpEchoServer udpServer;
    const std::string tcpPort = std::to_string(tcpServer.port());
    const std::string udpPort = std::to_string(udpServer.port());
    struct Case {
        std::vector<std::string> arguments;
        std::string flow; // as the hub recorded it: address:port/protocol/divert type
    };
    const Case cases[] = {
        {{"tcp", "127.0.0.1", tcpPort}, "127.0.0.1:" + tcpPort + "/6/local"},
        {{"tcp", "127.0.0.1", tcpPort, "--bind"}, "127.0.0.1:" + tcpPort + "/6/local"},
        {{"tcp", kFar, "7"}, std::string(kFar) + ":7/6/tunnel"},
        {{"udp", "127.0.0.1", udpPort}, "127.0.0.1:" + udpPort + "/17/local"},
        {{"udp", kFar, "9", "--once"}, std::string(kFar) + ":9/17/tunnel"},
        {{"icmp", kFar}, std::string(kFar) + ":0/1/tunnel"},
    };
    for (const Case& flow : cases) {
        const size_t before = flows().size();
        const std::string result = handOver(flow.arguments);
        EXPECT_EQ(result.rfind("OK", 0), 0u) << result << "\n" << m_log.text();
        const std::vector<std::string> made = flows();
        ASSERT_EQ(made.size(), before + 1) << result;
        EXPECT_EQ(made.back(), flow.flow) << result;
    }
    EXPECT_EQ(m_manager->pendingTcpCount(), 0u);

    // Finished flows leave with the sweep; a datagram flow 120 s after its last datagram.
    for (int second = 0; second < 130; ++second) {
        m_manager->tick();
        pump(1ms);
    }
    EXPECT_EQ(m_manager->tcpSessionCount(), 0u);
    EXPECT_EQ(m_manager->datagramFlowCount(), 0u);
}

// The input tells the game's control sessions whether it came up: tun message 6 when both
// endpoints are open, 9 (and no 6) when the port is taken, for TCP or for UDP alone; then neither
// endpoint stays open.
TEST_F(RpcManagerTest, TheInputPostsMessage6WhenUpAnd9WhenItsPortIsTaken)
{
    using Message = std::pair<uint32_t, uint32_t>;
    ASSERT_FALSE(m_hub->tunMessages.empty());
    EXPECT_EQ(m_hub->tunMessages.back(), Message(kvproxy::kRpcInputReady, 1));

    const int udpHolder = udpSocket("127.0.0.1", 0); // the UDP port taken, its TCP port free
    struct Case {
        const char* name;
        uint16_t port;
    };
    for (const Case& taken : {Case{"tcp and udp", m_port}, Case{"udp alone", portOf(udpHolder)}}) {
        kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->defaultConfig().m_rpcListenPort = taken.port;
        m_hub->tunMessages.clear();
        m_log.clear();
        auto second = std::make_shared<RpcManager>(m_io, 1);
        second->setPeerCheck(kvproxy::localPeerTrusted);
        second->setDatagramGuard(unfilteredDatagrams());
        second->setIntermediary(m_hub);
        second->initial();
        EXPECT_EQ(m_hub->tunMessages, std::vector<Message>{Message(kvproxy::kRpcInputFailed, 1)}) << taken.name;
        EXPECT_TRUE(m_log.contains("init rpc input failed, messgae:")) << taken.name << "\n" << m_log.text();
        EXPECT_EQ(second->tcpPort(), 0) << taken.name;
        EXPECT_EQ(second->udpPort(), 0) << taken.name;
        second->deinitial();
        pump(10ms);
    }
    ::close(udpHolder);
}

TEST_F(RpcManagerTest, ABindRequestIsAnsweredWithAction3AndAShortOneNotAtAll)
{
    const std::string result = handOver({"bind-check"});
    EXPECT_EQ(result.rfind("OK", 0), 0u) << result;
    EXPECT_TRUE(m_log.contains("receive tcp bind connect request buffer length illegal")) << m_log.text();
}

// A component that connects and leaves before its header leaves nothing behind.
TEST_F(RpcManagerTest, AConnectionThatLeavesBeforeItsHeaderIsForgotten)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(m_port);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::send(fd, "\x00\x00\x00", 3, 0); // a third of a header
    for (int round = 0; round < 100 && m_manager->pendingTcpCount() == 0; ++round) {
        pump(5ms);
    }
    EXPECT_EQ(m_manager->pendingTcpCount(), 1u);
    ::close(fd);
    pump(50ms);
    m_manager->tick();
    EXPECT_EQ(m_manager->pendingTcpCount(), 0u);
    EXPECT_TRUE(flows().empty());
    EXPECT_TRUE(m_log.contains("rpc tcp server bind request recv message failed, buffer size:3")) << m_log.text();
}

// A failed accept (here the process is out of file descriptors for a moment) must not end the
// stream listener's accept loop: the connection waiting in its queue is taken once a descriptor
// is free again, and carried.
TEST_F(RpcManagerTest, AFailedAcceptDoesNotEndTheStreamListener)
{
    ASSERT_TRUE(m_manager->setDivertFilter(kDivert));
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(connectWhileExhausted(
        fd, m_port, [this] { pump(10ms); }, [this] { return m_log.contains("rpc accept failed"); }))
        << "the accept did not fail: this run cannot tell\n"
        << m_log.text();

    const std::string payload = "after a failed accept";
    const std::string sent = flowHeader(0, 0, 7) + payload;
    ASSERT_EQ(::send(fd, sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
    std::string echoed;
    for (int round = 0; round < 300 && echoed.size() < payload.size(); ++round) {
        pump(10ms);
        char chunk[256];
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (n > 0) {
            echoed.append(chunk, static_cast<size_t>(n));
        }
    }
    EXPECT_EQ(echoed, payload) << m_log.text();
    const std::vector<std::string> made = flows();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made.front(), std::string(kFar) + ":7/6/tunnel");
    ::close(fd);
}

// Failed accepts in a row pause longer each time (62, 125, 250 ms ...), but an accept that
// succeeds starts the count again: a failure after it pauses the shortest time, not the longest.
TEST_F(RpcManagerTest, AnAcceptThatSucceedsMakesTheNextFailurePauseTheShortestTime)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(m_port);
    const int first = ::socket(AF_INET, SOCK_STREAM, 0);
    const int second = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(second, 0);
    {
        DescriptorsExhausted exhausted;
        ASSERT_TRUE(exhausted.lowered());
        ASSERT_EQ(::connect(first, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        for (int round = 0; round < 300 && m_log.count("rpc accept failed") < 3; ++round) {
            pump(10ms);
        }
    }
    ASSERT_GE(m_log.count("rpc accept failed"), 3u) << m_log.text();
    EXPECT_TRUE(m_log.contains("accepting again in 125 ms")) << m_log.text();
    EXPECT_TRUE(m_log.contains("accepting again in 250 ms")) << m_log.text();
    for (int round = 0; round < 300 && m_manager->pendingTcpCount() == 0; ++round) {
        pump(10ms);
    }
    ASSERT_EQ(m_manager->pendingTcpCount(), 1u) << "the waiting connection was not taken\n" << m_log.text();

    m_log.clear();
    {
        DescriptorsExhausted exhausted;
        ASSERT_TRUE(exhausted.lowered());
        ASSERT_EQ(::connect(second, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        for (int round = 0; round < 300 && !m_log.contains("rpc accept failed"); ++round) {
            pump(10ms);
        }
    }
    EXPECT_EQ(m_log.count("rpc accept failed, error:24 message:Too many open files; accepting again in 62 ms"), 1u)
        << m_log.text();
    ::close(first);
    ::close(second);
}

// The hand-over endpoint listens on loopback, where every local user reaches it: a user who is
// neither root nor in the helper's group could otherwise send another user's flows anywhere. (The
// datagram senders are judged by the packet filter: tests/helper/client/DatagramSenders_netns_test.)
TEST_F(RpcManagerTest, APeerThatIsNotTrustedIsRefusedOnTheStreamListener)
{
    ASSERT_TRUE(m_manager->setDivertFilter(kDivert));
    EXPECT_EQ(handOver({"--timeout", "0.5", "tcp", kFar, "7", "--size", "100"}, "nobody").rfind("FAIL", 0), 0u);
    EXPECT_TRUE(flows().empty());
    EXPECT_TRUE(m_log.contains("rpc tcp peer 127.0.0.1")) << m_log.text();
}

// Out of descriptors, the peer check cannot open its lookup socket: the log says what failed
// rather than calling the peer a stranger, and the peer is refused all the same.
TEST_F(RpcManagerTest, APeerThatCannotBeCheckedIsRefusedAndTheLogSaysWhy)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(m_port);
    {
        DescriptorsExhausted oneLeft(1); // for the accepted connection, none for the check
        ASSERT_TRUE(oneLeft.lowered());
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        for (int round = 0; round < 300 && !m_log.contains("rpc tcp peer"); ++round) {
            pump(10ms);
        }
    }
    const std::string peer = "rpc tcp peer 127.0.0.1:" + std::to_string(portOf(fd));
    EXPECT_TRUE(m_log.contains(peer + " could not be checked (cannot open the socket table's lookup socket: Too "
                                      "many open files), refused"))
        << m_log.text();
    EXPECT_FALSE(m_log.contains("is not trusted")) << m_log.text();
    EXPECT_TRUE(flows().empty());
    ::close(fd);
}

// Two senders on the same port of different addresses are two flows, each answered itself.
TEST_F(RpcManagerTest, DatagramFlowsAreKeptByTheSendersWholeAddress)
{
    ASSERT_TRUE(m_manager->setDivertFilter(kDivert));
    const int first = udpSocket("127.0.0.1", 0);
    const int second = udpSocket("127.0.0.2", portOf(first));
    EXPECT_EQ(carry(first, "from one"), "from one") << m_log.text();
    EXPECT_EQ(carry(second, "from two"), "from two") << m_log.text();
    EXPECT_EQ(m_manager->datagramFlowCount(), 2u);
    ::close(first);
    ::close(second);
}

// Before any divert rules exist nothing has said a flow may go out: it is blocked, not let out.
TEST_F(RpcManagerTest, WithoutDivertRulesFlowsAreBlocked)
{
    EXPECT_EQ(handOver({"--timeout", "0.5", "tcp", kFar, "7", "--size", "100"}).rfind("FAIL", 0), 0u);
    EXPECT_EQ(handOver({"--timeout", "0.5", "udp", kFar, "9", "--count", "1"}).rfind("FAIL", 0), 0u);
    EXPECT_TRUE(flows().empty());
    EXPECT_TRUE(m_log.contains("filter is nullptr, block ip")) << m_log.text();
}

// With the HTTP-filter switch on, the first bytes name the host; a host the rules send through the
// relay is resolved through it first, and the flow is dispatched once the answer came.
TEST_F(RpcManagerTest, TheSniffedHostIsResolvedThroughTheRelayBeforeTheFlowGoes)
{
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_enableProxyModeDNS = true;
    ASSERT_TRUE(m_manager->setDivertFilter(kDivert));
    const std::string result = handOver({"tcp", kFar, "7", "--http-host", "game.example:8080"});
    EXPECT_EQ(result.rfind("OK", 0), 0u) << result << "\n" << m_log.text();
    EXPECT_TRUE(m_log.contains("the host is game.example")) << m_log.text();
    const std::vector<std::string> made = flows();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0], "8.8.8.8:53/17/tunnel"); // the question, through the relay
    EXPECT_EQ(made[1], std::string(kFar) + ":7/6/tunnel");
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_enableProxyModeDNS = false;
}

// With the HTTP-filter switch on, a client whose server speaks first (mail, file transfer, a
// database) sends nothing behind its header, or nothing at all on a connection its bind request
// announced: the wait for first bytes ends all the same, and the flow goes on without a host.
TEST_F(RpcManagerTest, AClientWaitingForItsServerToSpeakFirstIsCarried)
{
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_enableProxyModeDNS = true;
    ASSERT_TRUE(m_manager->setDivertFilter(kDivert));
    TcpEchoServer server("220 ready");
    const std::string port = std::to_string(server.port());
    for (const bool announced : {false, true}) {
        std::vector<std::string> arguments = {"tcp", "127.0.0.1", port, "--size", "1000", "--greeting", "220 ready"};
        if (announced) {
            arguments.push_back("--bind");
        }
        const std::string result = handOver(arguments);
        EXPECT_EQ(result.rfind("OK", 0), 0u) << (announced ? "announced: " : "header: ") << result << "\n"
                                             << m_log.text();
    }
    EXPECT_EQ(flows(), std::vector<std::string>(2, "127.0.0.1:" + port + "/6/local"));
    EXPECT_EQ(m_log.count("create tcp session callback, the host may be .applicationProtocol:."), 2u) << m_log.text();
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_enableProxyModeDNS = false;
}

// The fixed-address exchange, as configured ("rpc"."exchange"): a flow to one of the addresses
// whose first bytes name no host goes to the replacement, with the divert action its own address
// had (here the relay's, which echoes); a flow to any other address keeps its destination.
TEST_F(RpcManagerTest, AFlowToAnExchangedAddressGoesToItsReplacement)
{
    auto* configure = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
    configure->m_enableProxyModeDNS = true;
    configure->defaultConfig().m_rpcExchangedAddresses = {0xC6336407, 0xC6336408}; // 198.51.100.7 and .8
    configure->defaultConfig().m_rpcExchangeReplacement = 0x7F000001;
    ASSERT_TRUE(m_manager->setDivertFilter(kDivert));
    const std::string port = "7";
    for (const char* destination : {kFar, "198.51.100.9"}) {
        const std::string result = handOver({"tcp", destination, port, "--size", "1000"});
        EXPECT_EQ(result.rfind("OK", 0), 0u) << destination << ": " << result << "\n" << m_log.text();
    }
    EXPECT_EQ(flows(),
              (std::vector<std::string>{"127.0.0.1:" + port + "/6/tunnel", "198.51.100.9:" + port + "/6/tunnel"}));
    EXPECT_EQ(m_log.count("Original ip:198.51.100.7 will be exchanged to 127.0.0.1"), 1u) << m_log.text();
    EXPECT_EQ(m_log.count("New endpoint ip:127.0.0.1:" + port), 1u) << m_log.text();
    EXPECT_EQ(m_log.count("will be exchanged to"), 1u) << m_log.text();
}

// A flow that pauses past its session's idle span (35 s of session clock; the session is then
// cancelled, and gone ten seconds later) while the flow itself lives on (120 s) must be carried
// again when it resumes: the next datagram or echo opens a new session. The pauses fall in the
// cancelled session's linger and after it. The hand-over rows send from one socket throughout;
// the tun row's echoes enter the gateway as packets from its device, with one echo identifier.
enum class Entry { kHeaderOnce, kPerDatagram, kHandOverIcmp, kGatewayIcmp };

struct ResumeCase {
    const char* name;
    Entry entry;
    int pause; // seconds of session clock
};

class PauseThenResume : public RpcManagerTest, public ::testing::WithParamInterface<ResumeCase> {
protected:
    void SetUp() override
    {
        RpcManagerTest::SetUp();
        ASSERT_TRUE(m_manager->setDivertFilter(kDivert));
        if (GetParam().entry != Entry::kGatewayIcmp) {
            m_fd = udpSocket("127.0.0.1", 0);
            return;
        }
        kvproxy::wireStackPort();
        m_hub->writePacket = [this](const uint8_t* data, size_t size) { m_packets.emplace_back(data, data + size); };
        m_gateway = std::make_shared<kvproxy::LwipManager>(m_io, 1);
        m_gateway->setIntermediary(m_hub);
        m_gateway->initial();
        ASSERT_TRUE(m_gateway->setDivertFilter(kDivert));
    }
    void TearDown() override
    {
        if (m_gateway) {
            m_gateway->deinitial();
        }
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        RpcManagerTest::TearDown();
    }

    // Sends the flow's `n`-th datagram (or echo); whether its answer came back whole.
    bool exchangeNth(uint16_t n)
    {
        const std::string payload = "datagram " + std::to_string(n);
        const std::vector<uint8_t> echo = echoMessage(kIdentifier, n);
        switch (GetParam().entry) {
        case Entry::kHeaderOnce:
            // Only the first datagram carries the header; answers come bare.
            return exchange(m_fd, (n == 0 ? flowHeader(0, 0, 9) : std::string()) + payload, kWait) == payload;
        case Entry::kPerDatagram: {
            const std::string answer = exchange(m_fd, flowDatagram(payload), kWait);
            return answer.size() >= 16 && answer.substr(16) == payload;
        }
        case Entry::kHandOverIcmp: {
            const std::string answer =
                exchange(m_fd, flowHeader(1, 4, 0) + std::string(echo.begin(), echo.end()), kWait);
            return answer.size() == 16 + echo.size() && isEchoReply(answer.data() + 16, n);
        }
        case Entry::kGatewayIcmp: {
            m_packets.clear();
            const std::vector<uint8_t> packet = echoRequest(ipv4("10.10.10.2"), ipv4(kFar), kIdentifier, n);
            kvproxy::BufferPtr buffer = copyToBuffer(packet.data(), packet.size());
            m_gateway->recvFromTun(buffer);
            for (auto waited = 0ms; waited < kWait; waited += 10ms) {
                pump(10ms);
                for (const std::vector<uint8_t>& out : m_packets) {
                    if (out.size() == 20 + echo.size() && out[9] == 1 &&
                        isEchoReply(reinterpret_cast<const char*>(out.data()) + 20, n)) {
                        return true;
                    }
                }
            }
            return false;
        }
        }
        return false;
    }

    // One second of session clock, as the entry's own tick runs it.
    void second()
    {
        if (m_gateway) {
            m_gateway->housekeepingCycle();
        } else {
            m_manager->tick();
        }
        pump(1ms);
    }

    static bool isEchoReply(const char* icmp, uint16_t sequence)
    {
        return icmp[0] == 0 && static_cast<uint8_t>(icmp[6]) == sequence >> 8 &&
               static_cast<uint8_t>(icmp[7]) == (sequence & 0xFF);
    }

    static constexpr uint16_t kIdentifier = 0x5151;
    static constexpr std::chrono::milliseconds kWait = 1s;
    int m_fd = -1;
    std::shared_ptr<kvproxy::LwipManager> m_gateway;
    std::vector<std::vector<uint8_t>> m_packets; // what the gateway wrote to its device
};

TEST_P(PauseThenResume, TheFlowIsCarriedAgain)
{
    for (uint16_t n = 0; n < 3; ++n) {
        EXPECT_TRUE(exchangeNth(n)) << "before the pause: " << n << "\n" << m_log.text();
    }
    for (int second = 0; second < GetParam().pause; ++second) {
        this->second();
    }
    for (uint16_t n = 3; n < 6; ++n) {
        EXPECT_TRUE(exchangeNth(n)) << "after the pause: " << n << "\n" << m_log.text();
    }
}

const ResumeCase kResumeCases[] = {
    {"HeaderOnceInTheLinger", Entry::kHeaderOnce, 40},
    {"HeaderOnceAfterTheSessionWent", Entry::kHeaderOnce, 60},
    {"PerDatagramInTheLinger", Entry::kPerDatagram, 40},
    {"PerDatagramAfterTheSessionWent", Entry::kPerDatagram, 60},
    {"HandOverIcmpInTheLinger", Entry::kHandOverIcmp, 40},
    {"HandOverIcmpAfterTheSessionWent", Entry::kHandOverIcmp, 60},
    {"GatewayIcmpInTheLinger", Entry::kGatewayIcmp, 40},
    {"GatewayIcmpAfterTheSessionWent", Entry::kGatewayIcmp, 60},
};

INSTANTIATE_TEST_SUITE_P(Flows, PauseThenResume, ::testing::ValuesIn(kResumeCases),
                         [](const ::testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvtest
