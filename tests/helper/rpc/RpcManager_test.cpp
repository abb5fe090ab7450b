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

#include "common/ClientConfigure.h"
#include "helper/divert/DnsTestMessage.h"
#include "helper/lwip/GatewayCases.h"
#include "helper/lwip/GatewayPackets.h"
#include "helper/lwip/GatewayStandIns.h"
#include "helper/rpc/RpcManagerFixture.h"
#include "lwip/LwipManager.h"
#include "lwip/StackPort.h"
#include "rpc/RpcManager.h"
#include "session/QuestionWait.h"
#include "session/SessionClock.h"
#include "support/DescriptorsExhausted.h"
#include "support/EchoServers.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"

namespace kvtest {
namespace {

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
    for (const auto end = std::chrono::steady_clock::now() + kvtest::kLoadedWait;
         m_manager->pendingTcpCount() == 0 && std::chrono::steady_clock::now() < end;) {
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
    for (const auto end = std::chrono::steady_clock::now() + kvtest::kLoadedWait;
         echoed.size() < payload.size() && std::chrono::steady_clock::now() < end;) {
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
        for (const auto end = std::chrono::steady_clock::now() + kvtest::kLoadedWait;
             m_log.count("rpc accept failed") < 3 && std::chrono::steady_clock::now() < end;) {
            pump(10ms);
        }
    }
    ASSERT_GE(m_log.count("rpc accept failed"), 3u) << m_log.text();
    EXPECT_TRUE(m_log.contains("accepting again in 125 ms")) << m_log.text();
    EXPECT_TRUE(m_log.contains("accepting again in 250 ms")) << m_log.text();
    for (const auto end = std::chrono::steady_clock::now() + kvtest::kLoadedWait;
         m_manager->pendingTcpCount() == 0 && std::chrono::steady_clock::now() < end;) {
        pump(10ms);
    }
    ASSERT_EQ(m_manager->pendingTcpCount(), 1u) << "the waiting connection was not taken\n" << m_log.text();

    m_log.clear();
    {
        DescriptorsExhausted exhausted;
        ASSERT_TRUE(exhausted.lowered());
        ASSERT_EQ(::connect(second, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        for (const auto end = std::chrono::steady_clock::now() + kvtest::kLoadedWait;
             !m_log.contains("rpc accept failed") && std::chrono::steady_clock::now() < end;) {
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
        for (const auto end = std::chrono::steady_clock::now() + kvtest::kLoadedWait;
             !m_log.contains("rpc tcp peer") && std::chrono::steady_clock::now() < end;) {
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

// Out of descriptors, no new sender's flow gets an output (each outbound needs a socket), and
// every one fails alike: the log says so once a second, not once a sender.
TEST_F(RpcManagerTest, OutOfDescriptorsNewSendersFailWithOneLineASecond)
{
    ASSERT_TRUE(m_manager->setDivertFilter(kDivert));
    m_hub->makeOutput = [this](EndPointAdapter& remote) -> std::shared_ptr<kvproxy::OutputTransportBase> {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0); // what an outbound's socket needs
        if (fd < 0) {
            return nullptr;
        }
        ::close(fd);
        return std::make_shared<EchoUdpOutput>(*m_io, remote);
    };
    constexpr size_t kSenders = 500;
    constexpr size_t kBatch = 50; // what the listener's receive buffer surely holds
    std::vector<int> senders;
    for (size_t i = 0; i < kSenders; ++i) {
        senders.push_back(udpSocket("127.0.0.1", 0));
    }
    sockaddr_in rpc{};
    rpc.sin_family = AF_INET;
    rpc.sin_port = htons(m_port);
    rpc.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string datagram = flowDatagram("x");
    const auto start = std::chrono::steady_clock::now();
    {
        DescriptorsExhausted exhausted;
        ASSERT_TRUE(exhausted.lowered());
        for (size_t sent = 0; sent < kSenders; sent += kBatch) {
            for (size_t i = sent; i < sent + kBatch; ++i) {
                ::sendto(senders[i], datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&rpc),
                         sizeof(rpc));
            }
            // Each sender read is a flow kept for it (whose session could not be made).
            for (const auto end = std::chrono::steady_clock::now() + kLoadedWait;
                 m_manager->datagramFlowCount() < sent + kBatch && std::chrono::steady_clock::now() < end;) {
                pump(10ms);
            }
        }
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(m_manager->datagramFlowCount(), kSenders);
    const size_t lines = m_log.count("[rpc udp]: udp seesion pair get failed");
    EXPECT_GE(lines, 1u) << m_log.text();
    EXPECT_LE(lines, static_cast<size_t>(seconds.count()) + 1) << "in " << seconds.count() << " s";
    for (const int fd : senders) {
        ::close(fd);
    }
}

// Records where the session sends each datagram it is offered, then echoes it like the relay.
class RecordingUdpOutput : public EchoUdpOutput {
public:
    RecordingUdpOutput(boost::asio::io_context& io, const EndPointAdapter& remote, std::vector<std::string>& sent)
        : EchoUdpOutput(io, remote), m_sent(sent)
    {
    }
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>& to) override
    {
        m_sent.push_back(to ? to->addressText() + ":" + std::to_string(to->port()) : std::string("none"));
        return EchoUdpOutput::sendMsg(buffer, to);
    }

private:
    std::vector<std::string>& m_sent;
};

// A flow with a header on every datagram keeps one session per action: a datagram that finds its
// action's session goes where its header says, except a DNS question, which goes to the local
// resolver's address.
TEST_F(RpcManagerTest, ADnsQuestionOnAnOpenSessionGoesToTheLocalResolver)
{
    ASSERT_TRUE(m_manager->setDivertFilter(kDivert));
    std::vector<std::string> sent;
    m_hub->makeOutput = [this, &sent](EndPointAdapter& remote) -> std::shared_ptr<kvproxy::OutputTransportBase> {
        return std::make_shared<RecordingUdpOutput>(*m_io, remote, sent);
    };
    const DnsBytes question = dnsQuery("game.example");
    const std::string dns(question.begin(), question.end());
    struct Case {
        const char* address;
        uint16_t port;
        std::string payload;
        const char* sentTo;
    };
    const Case cases[] = {
        {kFar, 53, dns, "198.51.100.7:53"},            // opens the session: to its own destination
        {"198.51.100.8", 53, dns, "127.0.0.1:53"},     // the session stands: to the local resolver
        {kFar, 53, dns, "127.0.0.1:53"},               // the same
        {"198.51.100.8", 9, "game", "198.51.100.8:9"}, // not DNS: where its header says
    };
    const int fd = udpSocket("127.0.0.1", 0);
    for (const Case& datagram : cases) {
        std::string header = flowHeader(0, 1, datagram.port);
        in_addr address{};
        ::inet_pton(AF_INET, datagram.address, &address);
        header.replace(7, 4, reinterpret_cast<const char*>(&address), 4);
        const size_t before = sent.size();
        EXPECT_FALSE(exchange(fd, header + datagram.payload).empty()) << datagram.address << "\n" << m_log.text();
        ASSERT_EQ(sent.size(), before + 1) << datagram.address << "\n" << m_log.text();
        EXPECT_EQ(sent.back(), datagram.sentTo) << datagram.address << ":" << datagram.port;
    }
    EXPECT_EQ(flows().size(), 1u) << "one session carries them all";
    ::close(fd);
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

// A host no DNS question can carry (a label over 63 bytes, a name over 255) is not asked about
// (the question would be an empty datagram, never answered): the flow goes on at once to the
// destination it was handed over with.
TEST_F(RpcManagerTest, AHostNoQuestionCanCarryGoesOnToItsHandedOverDestination)
{
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_enableProxyModeDNS = true;
    ASSERT_TRUE(m_manager->setDivertFilter(kDivert));
    const std::string label(60, 'n');
    for (const std::string& host : {std::string(64, 'l') + ".example",
                                    label + "." + label + "." + label + "." + label + "." + label + ".example"}) {
        const std::string result = handOver({"tcp", kFar, "7", "--http-host", host});
        EXPECT_EQ(result.rfind("OK", 0), 0u) << result << "\n" << m_log.text();
    }
    EXPECT_EQ(flows(), std::vector<std::string>(2, std::string(kFar) + ":7/6/tunnel")) << m_log.text();
    EXPECT_EQ(m_log.count("cannot be put in a dns query"), 2u) << m_log.text();
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_enableProxyModeDNS = false;
}

// A host the rules send through the relay waits for its question's answer no longer than its time
// (ten seconds of session clock), nor once the question's tunnel has failed: the flow then goes on
// to the destination it was handed over with, as after an answer that is no DNS. The test ticks
// only while the question is out, and no more than its row allows.
class UnansweredQuestion : public RpcManagerTest, public ::testing::WithParamInterface<UnansweredCase> {};

TEST_P(UnansweredQuestion, LetsTheFlowGoOnToItsHandedOverDestination)
{
    const UnansweredCase& row = GetParam();
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_enableProxyModeDNS = true;
    ASSERT_TRUE(m_manager->setDivertFilter(kDivert));
    std::shared_ptr<BreakingOutput> broken;
    m_hub->makeOutput = unansweredQuestions(*m_io, row.breaks, broken, [this](EndPointAdapter& remote) {
        return std::make_shared<EchoTcpOutput>(*m_io, remote);
    });
    uint64_t ticks = 0;
    m_whilePeerRuns = [&] {
        const bool asked = flows().size() == 1 && (!row.breaks || (broken && broken->broke()));
        if (asked && ticks < row.seconds) {
            m_manager->tick();
            ++ticks;
        }
    };
    const std::string result = handOver({"tcp", kFar, "7", "--http-host", "game.example:8080"});
    EXPECT_EQ(result.rfind("OK", 0), 0u) << result << "\n" << m_log.text();
    EXPECT_EQ(flows(), (std::vector<std::string>{"8.8.8.8:53/17/tunnel", std::string(kFar) + ":7/6/tunnel"}));
    EXPECT_EQ(m_log.count(std::string("no answer came to the dns question for game.example: ") + row.why), 1u)
        << m_log.text();
    EXPECT_FALSE(m_log.contains("The response is not dns.")) << m_log.text();
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_enableProxyModeDNS = false;
}

INSTANTIATE_TEST_SUITE_P(Rpc, UnansweredQuestion, unansweredCases(),
                         [](const auto& info) { return std::string(info.param.name); });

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
    static constexpr std::chrono::milliseconds kWait = kvtest::kLoadedWait;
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
