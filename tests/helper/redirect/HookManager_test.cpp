// The hook listeners through their public entry, on loopback: a client's first bytes name its
// host (HTTP Host, TLS server name), the manager resolves the host through the tunnel with a DNS
// question of its own, and the connection is joined to the output the hub gives the answered
// address. The stand-in hub answers the question (as a resolver behind the relay would) and echoes
// the stream. The engine's loop runs on the test thread between steps.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "client/LocalPeerTrust.h"
#include "common/ClientConfigure.h"
#include "common/EventUpLoad.h"
#include "dns/dnsParser.h"
#include "helper/lwip/GatewayStandIns.h"
#include "redirect/HookManager.h"
#include "session/QuestionWait.h"
#include "support/DescriptorsExhausted.h"
#include "support/Eventually.h"
#include "support/HexBytes.h"
#include "support/LogCapture.h"
#include "support/StreamExchange.h"
#include "support/TrustedPeerCases.h"

namespace kvtest {
namespace {

using kvproxy::HookManager;

// Answers every DNS question with one A record, as coming from the resolver.
class AnsweringDnsOutput : public StandInOutput, public std::enable_shared_from_this<AnsweringDnsOutput> {
public:
    AnsweringDnsOutput(boost::asio::io_context& io, const EndPointAdapter& remote, uint32_t address)
        : StandInOutput(remote), m_io(io), m_address(address)
    {
    }
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>&) override
    {
        std::vector<uint8_t> answer(buffer->data(), buffer->data() + buffer->size());
        answer[2] = 0x81; // a response, recursion available
        answer[3] = 0x80;
        answer[7] = 1; // one answer
        const uint8_t record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
        answer.insert(answer.end(), record, record + sizeof(record));
        for (int shift = 24; shift >= 0; shift -= 8) {
            answer.push_back(static_cast<uint8_t>(m_address >> shift));
        }
        auto self = shared_from_this();
        BufferPtr out = copyToBuffer(answer.data(), answer.size());
        boost::asio::post(m_io, [self, out] {
            if (auto s = self->session()) {
                s->sendToInput(out, self->m_source, std::string());
            }
        });
        return buffer->size();
    }
    // The session that asked.
    std::shared_ptr<kvproxy::Session> asker() const { return session(); }

private:
    boost::asio::io_context& m_io;
    uint32_t m_address;
};

class HookManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_hub = std::make_shared<StandInHub>(*m_io);
        m_hub->makeOutput = [this](EndPointAdapter& remote) -> std::shared_ptr<kvproxy::OutputTransportBase> {
            if (remote.transportProtocol() == 17) {
                return std::make_shared<AnsweringDnsOutput>(*m_io, remote, 0xC6336407); // 198.51.100.7
            }
            return std::make_shared<EchoTcpOutput>(*m_io, remote);
        };
        std::array<HookManager::Listener, 3> listeners = HookManager::kListeners;
        for (auto& listener : listeners) {
            listener.port = 0;
        }
        m_manager = std::make_shared<HookManager>(m_io, 5, listeners);
        m_manager->setPeerCheck(kvproxy::localPeerTrusted);
        m_manager->setIntermediary(m_hub);
        m_manager->initial();
    }
    void TearDown() override
    {
        kvproxy::installTrustedPeers("", {});
        m_manager->deinitial();
        pump(std::chrono::milliseconds(20));
        kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->defaultConfig().m_hookDefaultDestination = 0;
    }
    void pump(std::chrono::milliseconds time)
    {
        m_io->restart();
        m_io->run_for(time);
    }

    // A client connected to listener `index` (its socket; the test closes it).
    int connectedClient(size_t index)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_manager->listenerPort(index));
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        return fd;
    }

    // Connects to listener `index` (from `fd` when given, a socket of the test's making), sends
    // `request` in pieces of `piece` bytes and ends its sending direction; what came back before
    // the end of the stream.
    std::string exchange(size_t index, const std::string& request, size_t piece, int fd = -1)
    {
        return exchangeInPieces(
            m_manager->listenerPort(index), request, piece, [this] { pump(std::chrono::milliseconds(5)); }, fd, true);
    }

    LogCapture m_log;
    std::shared_ptr<boost::asio::io_context> m_io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<StandInHub> m_hub;
    std::shared_ptr<HookManager> m_manager;
};

TEST_F(HookManagerTest, TheSniffedHostIsResolvedThroughTheTunnelAndTheConnectionCarried)
{
    ASSERT_NE(m_manager->listenerPort(1), 0);
    // A request whose head comes in pieces: one session, every byte in order.
    const std::string request = "GET /index HTTP/1.1\r\nHost: Game.Example:8080\r\nAccept: */*\r\n\r\nbody";
    EXPECT_EQ(exchange(1, request, 9), request) << m_log.text();
    const std::vector<std::string> flows = m_hub->flows();
    ASSERT_EQ(flows.size(), 2u) << m_log.text();
    EXPECT_EQ(flows[0].rfind("8.8.8.8:53/17/", 0), 0u) << flows[0];       // the question
    EXPECT_EQ(flows[1].rfind("198.51.100.7:8080/6/", 0), 0u) << flows[1]; // the answer, the Host's port
    EXPECT_EQ(m_manager->pendingCount(), 0u);
    EXPECT_TRUE(m_log.contains("The buffer is a http request and not resolve completely, the host may be"))
        << m_log.text();
    // The HTTP listener's own lines.
    EXPECT_EQ(m_log.count("start hook http accept."), 1u) << m_log.text();
    EXPECT_EQ(m_log.count("hook accept success."), 1u) << m_log.text();
    const std::string type = flows[1].substr(flows[1].rfind('/') + 1);
    EXPECT_TRUE(m_log.contains("create hoo tcp session:198.51.100.7:8080, type:" + type + ", port:")) << m_log.text();
}

TEST_F(HookManagerTest, ATlsServerNameIsCarriedToTheHttpsPort)
{
    ASSERT_NE(m_manager->listenerPort(0), 0);
    // A ClientHello naming "ab.test": record 22, version 3.1, handshake 1, one cipher suite and
    // one server_name extension.
    const std::vector<uint8_t> hello =
        fromHex("160301003f0100003b0303" + std::string(64, '0') + "0000021301010000100000000c000a00000761622e74657374");
    const std::string bytes(hello.begin(), hello.end());
    const std::string got = exchange(0, bytes, bytes.size());
    EXPECT_EQ(got, bytes) << m_log.text();
    const std::vector<std::string> flows = m_hub->flows();
    ASSERT_EQ(flows.size(), 2u) << m_log.text();
    EXPECT_EQ(flows[1].rfind("198.51.100.7:443/6/", 0), 0u) << flows[1];
    // The HTTPS listeners' lines.
    EXPECT_TRUE(m_log.contains("start hook https accept at:127.0.0.1:")) << m_log.text();
    EXPECT_TRUE(m_log.contains("start hook ipv6 https accept at:::1:")) << m_log.text();
    EXPECT_EQ(m_log.count("hook https accept success."), 1u) << m_log.text();
}

// A client that leaves before its first bytes named a host: the failed first read is logged, and
// nothing is resolved or carried.
TEST_F(HookManagerTest, AClientThatLeavesBeforeSendingIsLoggedAndNotCarried)
{
    EXPECT_EQ(exchange(1, "", 1), "");
    EXPECT_TRUE(m_hub->flows().empty());
    EXPECT_TRUE(m_log.contains("hook tcp first read message failed, error:")) << m_log.text();
}

// First bytes that name no host, on the listener they would come to: bytes that are neither HTTP
// nor TLS, a request without Host, a ClientHello without a server name (record 22, version 3.1,
// handshake 1, one cipher suite, no extensions).
struct NoHostBytes {
    const char* name;
    size_t listener;
    std::string bytes;
};

std::vector<NoHostBytes> noHostBytes()
{
    const std::vector<uint8_t> hello = fromHex("160301002f0100002b0303" + std::string(64, '0') + "000002130101000000");
    return {{"neither", 1, "\x01\x02 not a request\r\n\r\n"},
            {"a request without Host", 1, "GET / HTTP/1.1\r\nAccept: */*\r\n\r\n"},
            {"a ClientHello without a server name", 0, std::string(hello.begin(), hello.end())}};
}

// With no default destination configured (the default), such a connection is closed.
TEST_F(HookManagerTest, FirstBytesThatNameNoHostCloseTheConnection)
{
    for (const NoHostBytes& c : noHostBytes()) {
        EXPECT_EQ(exchange(c.listener, c.bytes, 64), "") << c.name;
        EXPECT_TRUE(m_hub->flows().empty()) << c.name;
        EXPECT_EQ(m_log.count("hook tcp connection names no host, closed"), 1u) << c.name << "\n" << m_log.text();
        EXPECT_EQ(m_manager->pendingCount(), 0u) << c.name;
        m_log.clear();
    }
}

// With a default destination configured, such a connection, and one whose client sends nothing
// until its wait for first bytes ends, is carried there at once: port 443, through the relay, with
// the manager's game, and no DNS question. The bytes kept while it waited go first.
TEST_F(HookManagerTest, AConnectionThatNamesNoHostIsCarriedToTheDefaultDestination)
{
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->defaultConfig().m_hookDefaultDestination =
        0xC000022C; // 192.0.2.44
    std::vector<uint32_t> games;
    m_hub->makeOutput = [&](EndPointAdapter& remote) -> std::shared_ptr<kvproxy::OutputTransportBase> {
        games.push_back(remote.gameId());
        return std::make_shared<EchoTcpOutput>(*m_io, remote);
    };
    std::vector<NoHostBytes> cases = noHostBytes();
    cases.push_back({"nothing", 1, ""});
    for (const NoHostBytes& c : cases) {
        const size_t made = m_hub->flows().size();
        const int fd = connectedClient(c.listener);
        if (!c.bytes.empty()) {
            EXPECT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), 0), static_cast<ssize_t>(c.bytes.size()));
        }
        for (int round = 0; round < 1000 && m_hub->flows().size() == made; ++round) {
            pump(std::chrono::milliseconds(5));
        }
        const std::string later = "and later";
        EXPECT_EQ(::send(fd, later.data(), later.size(), 0), static_cast<ssize_t>(later.size()));
        std::string got;
        for (int round = 0; round < 400 && got.size() < c.bytes.size() + later.size(); ++round) {
            pump(std::chrono::milliseconds(5));
            char bytes[4096];
            const ssize_t n = ::recv(fd, bytes, sizeof(bytes), MSG_DONTWAIT);
            if (n > 0) {
                got.append(bytes, static_cast<size_t>(n));
            }
        }
        ::close(fd);
        EXPECT_EQ(got, c.bytes + later) << c.name << "\n" << m_log.text();
        EXPECT_EQ(m_hub->flows(), std::vector<std::string>(made + 1, "192.0.2.44:443/6/tunnel")) << c.name;
        EXPECT_EQ(games, std::vector<uint32_t>(made + 1, 5u)) << c.name;
        EXPECT_EQ(m_manager->pendingCount(), 0u) << c.name;
    }
    EXPECT_FALSE(m_log.contains("names no host, closed")) << m_log.text();
}

// A client that leaves before its first bytes were decided (it ends its sending, or its connection
// is reset) is closed without a session, even with a default destination configured: nothing it
// sent says where it was going.
TEST_F(HookManagerTest, AClientThatLeavesBeforeItsBytesAreDecidedIsNotCarried)
{
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->defaultConfig().m_hookDefaultDestination =
        0xC000022C; // 192.0.2.44
    struct Leaving {
        const char* name;
        std::string bytes;
        bool reset; // else it ends its sending direction
    };
    const Leaving cases[] = {{"ends at once", "", false},
                             {"ends after half a request", "GET / HTTP/1.1\r\nHo", false},
                             {"is reset after half a request", "GET / HT", true}};
    for (const Leaving& c : cases) {
        m_log.clear();
        const int fd = connectedClient(1);
        if (!c.bytes.empty()) {
            EXPECT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), 0), static_cast<ssize_t>(c.bytes.size()));
        }
        pump(std::chrono::milliseconds(20));
        if (c.reset) {
            const linger abort{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
            ::close(fd);
        } else {
            ::shutdown(fd, SHUT_WR);
        }
        for (int round = 0; round < 400 && !m_log.contains("hook tcp first read message failed"); ++round) {
            pump(std::chrono::milliseconds(5));
        }
        m_manager->tick(); // a closed connection leaves the pending ones
        EXPECT_TRUE(m_hub->flows().empty()) << c.name << "\n" << m_log.text();
        EXPECT_EQ(m_manager->pendingCount(), 0u) << c.name << "\n" << m_log.text();
        if (!c.reset) {
            ::close(fd);
        }
    }
}

// A host whose DNS question gets no answer in time (ten seconds of session clock), or whose
// question's tunnel fails, or a connection whose own time to be placed (15 s from its accept) is up
// while its question is out, does not hold the connection: it goes to the default destination
// (with the port its Host named), or, with none configured, is closed.
struct UnansweredCase {
    const char* name;
    bool toDefault;      // a default destination is configured
    bool breaks;         // the question's tunnel fails; else it takes the question, nothing comes back
    uint64_t ticksFirst; // ticks between the accept and the request's end
    uint64_t ticks;      // ticks once the question is out
    const char* why;
};

class HookUnansweredQuestion : public HookManagerTest, public ::testing::WithParamInterface<UnansweredCase> {};

TEST_P(HookUnansweredQuestion, SendsTheConnectionToTheDefaultDestinationOrClosesIt)
{
    const UnansweredCase& row = GetParam();
    if (row.toDefault) {
        kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->defaultConfig().m_hookDefaultDestination =
            0xC000022C; // 192.0.2.44
    }
    std::shared_ptr<BreakingOutput> broken;
    m_hub->makeOutput = unansweredQuestions(*m_io, row.breaks, broken, [this](EndPointAdapter& remote) {
        return std::make_shared<EchoTcpOutput>(*m_io, remote);
    });
    const int fd = connectedClient(1);
    const std::string head = "GET / HTTP/1.1\r\nHost: game.example:8080\r\n";
    EXPECT_EQ(::send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    pump(std::chrono::milliseconds(20));
    for (uint64_t tick = 0; tick < row.ticksFirst; ++tick) {
        m_manager->tick();
    }
    EXPECT_EQ(::send(fd, "\r\n", 2, 0), 2);
    for (int round = 0; round < 400 && (m_hub->flows().empty() || (row.breaks && !broken->broke())); ++round) {
        pump(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(m_hub->flows(), std::vector<std::string>{"8.8.8.8:53/17/"}) << m_log.text();
    for (uint64_t tick = 0; tick < row.ticks; ++tick) {
        m_manager->tick();
    }
    std::string got;
    bool ended = false;
    for (int round = 0; round < 400 && !ended && got.size() < head.size() + 2; ++round) {
        pump(std::chrono::milliseconds(5));
        char bytes[4096];
        const ssize_t n = ::recv(fd, bytes, sizeof(bytes), MSG_DONTWAIT);
        if (n > 0) {
            got.append(bytes, static_cast<size_t>(n));
        }
        ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    ::close(fd);
    if (row.toDefault) {
        EXPECT_EQ(got, head + "\r\n") << m_log.text();
        EXPECT_EQ(m_hub->flows(), (std::vector<std::string>{"8.8.8.8:53/17/", "192.0.2.44:8080/6/tunnel"}));
    } else {
        EXPECT_TRUE(ended) << m_log.text();
        EXPECT_EQ(got, "");
        EXPECT_EQ(m_hub->flows().size(), 1u);
        EXPECT_TRUE(m_log.contains("hook tcp host game.example has no address, closed")) << m_log.text();
    }
    EXPECT_EQ(m_log.count(std::string("no answer came to the dns question for game.example: ") + row.why), 1u)
        << m_log.text();
    EXPECT_EQ(m_manager->pendingCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Hook, HookUnansweredQuestion,
                         ::testing::Values(UnansweredCase{"TimeIsUpWithoutADefault", false, false, 0,
                                                          kvproxy::QuestionWaits::kAnswerSeconds, "its time is up"},
                                           UnansweredCase{"TimeIsUp", true, false, 0,
                                                          kvproxy::QuestionWaits::kAnswerSeconds, "its time is up"},
                                           UnansweredCase{"TunnelFails", true, true, 0, 1, "its session ended"},
                                           UnansweredCase{"ConnectionsTimeIsUp", true, false, 7,
                                                          HookManager::kPendingSeconds + 1 - 7,
                                                          "the connection's time is up"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A host no DNS question can carry (a label over 63 bytes) is not asked about: the question would
// be an empty datagram that no resolver answers, and the connection would wait for it for good.
// It is decided at once: with no address to go to, it is closed.
TEST_F(HookManagerTest, AHostNoQuestionCanCarryIsDecidedAtOnce)
{
    m_hub->makeOutput = [](EndPointAdapter& remote) -> std::shared_ptr<kvproxy::OutputTransportBase> {
        return std::make_shared<SinkOutput>(remote, SIZE_MAX);
    };
    const std::string request = "GET / HTTP/1.1\r\nHost: " + std::string(64, 'l') + ".example\r\n\r\n";
    EXPECT_EQ(exchange(1, request, request.size()), "");
    EXPECT_TRUE(m_hub->flows().empty()) << ::testing::PrintToString(m_hub->flows());
    EXPECT_EQ(m_manager->pendingCount(), 0u);
    EXPECT_TRUE(m_log.contains("cannot be put in a dns query")) << m_log.text();
}

// A client that sends nothing (it waits for its server to speak first) is not held until the
// pending limit: when the wait for first bytes ends, its connection asks for its session with an
// empty host, and, naming no host, is closed at once.
TEST_F(HookManagerTest, AClientThatSendsNothingIsDecidedWhenTheFirstBytesWaitEnds)
{
    const int fd = connectedClient(1);
    // Within these five seconds at most the pending limit (15 s of session clock) cannot end it.
    bool ended = false;
    for (int round = 0; round < 1000 && !ended; ++round) {
        pump(std::chrono::milliseconds(5));
        char byte = 0;
        const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    ::close(fd);
    EXPECT_TRUE(ended) << m_log.text();
    EXPECT_TRUE(m_log.contains("create tcp session callback, the host may be .")) << m_log.text();
    EXPECT_TRUE(m_log.contains("hook tcp connection names no host, closed")) << m_log.text();
    EXPECT_TRUE(m_hub->flows().empty());
    EXPECT_EQ(m_manager->pendingCount(), 0u);
}

// A hooked connection's session starts the game detection once the flow has received more than
// its game's packets ("dataTrafficMatching" of the profile; a listener's flows name no program,
// so the settings list the empty name): the game server is measured over an ICMP flow asked of
// the hub, and its report is raised as "GAME_DELAY_INFO". Below the threshold, or for a protocol
// the settings do not list, no such flow is asked for.
class HookGameDetectionTest : public HookManagerTest {
protected:
    void SetUp() override
    {
        HookManagerTest::SetUp();
        m_hub->makeOutput = [this](EndPointAdapter& remote) -> std::shared_ptr<kvproxy::OutputTransportBase> {
            if (remote.transportProtocol() == 17) {
                m_questionPrograms.push_back(remote.m_processName);
                m_question = std::make_shared<AnsweringDnsOutput>(*m_io, remote, 0xC6336407); // 198.51.100.7
                return m_question;
            }
            if (remote.transportProtocol() == 1) {
                return std::make_shared<EchoIcmpOutput>(*m_io, remote);
            }
            return std::make_shared<EchoTcpOutput>(*m_io, remote);
        };
        kvproxy::Singleton<kvproxy::EventUpLoad>::instance()->setCallbacks(
            [this](uint32_t, const std::string& name, const std::string& message) {
                m_events.push_back(name + "|" + message);
            },
            nullptr);
    }
    void TearDown() override
    {
        HookManagerTest::TearDown();
        kvproxy::Singleton<kvproxy::EventUpLoad>::instance()->clearCallbacks();
        kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance();
    }
    static void settings(uint32_t packets, const char* protocols, uint32_t bytes = 0)
    {
        kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance();
        kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->loadJsonProfile(
            R"({"customProfile": {"kvproxy_config": {"dataTrafficMatching": {"dataTrafficNum": )" +
                std::to_string(packets) + R"(, "dataTrafficSize": )" + std::to_string(bytes) + R"(, "protocol": [)" +
                protocols + R"(], "gameName": [""]}}}})",
            0);
    }

    // Connects to the HTTP listener and sends a request head and then `pieces` more pieces, each
    // after the echo of the one before it came back; the connection stays open.
    int talk(int pieces)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_manager->listenerPort(1));
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        std::string piece = "GET / HTTP/1.1\r\nHost: game.example:8080\r\n\r\n";
        for (int sent = 0; sent <= pieces; ++sent) {
            EXPECT_EQ(::send(fd, piece.data(), piece.size(), 0), static_cast<ssize_t>(piece.size()));
            std::string echoed;
            for (const auto end = std::chrono::steady_clock::now() + kvtest::kLoadedWait;
                 echoed.size() < piece.size() && std::chrono::steady_clock::now() < end;) {
                pump(std::chrono::milliseconds(5));
                char bytes[4096];
                const ssize_t n = ::recv(fd, bytes, sizeof(bytes), MSG_DONTWAIT);
                if (n > 0) {
                    echoed.append(bytes, static_cast<size_t>(n));
                }
            }
            EXPECT_EQ(echoed, piece) << m_log.text();
            piece = "piece " + std::to_string(sent);
        }
        return fd;
    }
    std::vector<std::string> icmpFlows() const
    {
        std::vector<std::string> found;
        for (const std::string& flow : m_hub->flows()) {
            if (flow.find("/1/") != std::string::npos) {
                found.push_back(flow);
            }
        }
        return found;
    }

    std::vector<std::string> m_events;
    std::shared_ptr<AnsweringDnsOutput> m_question;
    std::vector<std::string> m_questionPrograms;
};

TEST_F(HookGameDetectionTest, AFlowPastItsGamesPacketsHasItsServerMeasured)
{
    settings(2, "6");
    // The head and two pieces came back (3 packets received); the third piece passes 2.
    const int fd = talk(3);
    EXPECT_EQ(icmpFlows(), std::vector<std::string>{"198.51.100.7:8080/1/tunnel"}) << m_log.text();
    for (const auto end = std::chrono::steady_clock::now() + kvtest::kLoadedWait;
         m_events.empty() && std::chrono::steady_clock::now() < end;) {
        pump(std::chrono::milliseconds(10));
    }
    ::close(fd);
    ASSERT_EQ(m_events.size(), 1u) << m_log.text();
    EXPECT_TRUE(std::regex_match(
        m_events[0],
        std::regex(
            R"(GAME_DELAY_INFO\|\{"lost":0\.0,"delay":[0-9]+,"port":8080,"address":"198\.51\.100\.7","gameName":""\})")))
        << m_events[0];
}

TEST_F(HookGameDetectionTest, BelowTheThresholdOrForAnotherProtocolNothingIsMeasured)
{
    struct Case {
        const char* name;
        uint32_t packets;
        const char* protocols;
        int pieces;
    };
    const Case cases[] = {
        {"3 packets received is not past 3", 3, "6", 3},
        {"a protocol the settings do not list", 2, "17, 1", 5},
    };
    for (const Case& c : cases) {
        settings(c.packets, c.protocols);
        const int fd = talk(c.pieces);
        pump(std::chrono::milliseconds(50));
        ::close(fd);
        EXPECT_TRUE(icmpFlows().empty()) << c.name;
    }
    EXPECT_TRUE(m_events.empty());
}

// The DNS question of a hooked connection goes through a listener session of its own, named like
// the hooked flows (no program) and able to make outputs as theirs: it counts its answer, and an
// upstream datagram once its game's bytes are passed has the resolver measured over an ICMP flow.
// The settings list UDP only, so the hooked TCP flow itself measures nothing.
TEST_F(HookGameDetectionTest, TheQuestionsSessionMeasuresItsResolverPastItsGamesBytes)
{
    settings(0, "17", 10);
    const int fd = talk(0); // the head came back: the question was answered
    ASSERT_TRUE(m_question) << m_log.text();
    EXPECT_EQ(m_questionPrograms, std::vector<std::string>{""});
    std::shared_ptr<kvproxy::Session> asker = m_question->asker();
    ASSERT_TRUE(asker) << m_log.text();
    EXPECT_TRUE(icmpFlows().empty()) << m_log.text(); // the question went before any answer
    const std::vector<uint8_t> query = kvproxy::DnsParser().buildQuery("game.example");
    asker->inspectUdpUpload(copyToBuffer(query.data(), query.size()),
                            std::make_shared<EndPointAdapter>(m_question->getEndPoint()));
    pump(std::chrono::milliseconds(20));
    ::close(fd);
    // No divert rules here: the question's divert type, and so its measurement's, is empty.
    EXPECT_EQ(icmpFlows(), std::vector<std::string>{"8.8.8.8:53/1/"}) << m_log.text();
    EXPECT_FALSE(m_log.contains("createOutputCallback is nullptr")) << m_log.text();
}

class HookManagerPeers : public HookManagerTest, public ::testing::WithParamInterface<TrustedPeerCase> {};

// The listeners are on loopback, where every local user reaches them: only root and the helper's
// group may have a connection carried through the relay; anyone else is closed before a byte is
// read, and nothing is resolved or carried for it.
TEST_P(HookManagerPeers, OnlyRootAndTheHelpersGroupAreCarried)
{
    kvproxy::installTrustedPeers(kTrustedPeerGroup, {});
    const TrustedPeerCase& peer = GetParam();
    const int fd = trustedPeerSocket(peer, SOCK_STREAM);
    ASSERT_GE(fd, 0);
    const std::string request = "GET / HTTP/1.1\r\nHost: game.example\r\n\r\n";
    const std::string got = exchange(1, request, request.size(), fd);
    if (peer.trusted) {
        EXPECT_EQ(got, request) << m_log.text();
        EXPECT_EQ(m_hub->flows().size(), 2u) << m_log.text();
        EXPECT_FALSE(m_log.contains("is not trusted")) << m_log.text();
    } else {
        EXPECT_EQ(got, "");
        EXPECT_TRUE(m_hub->flows().empty()) << m_log.text();
        EXPECT_TRUE(m_log.contains("hook http peer 127.0.0.1:")) << m_log.text();
        EXPECT_TRUE(m_log.contains("is not trusted, refused")) << m_log.text();
    }
}

INSTANTIATE_TEST_SUITE_P(Hook, HookManagerPeers, ::testing::ValuesIn(trustedPeerCases()), trustedPeerCaseName);

// A client whose socket is gone by the time it is accepted has no owner to check: refused, even
// though its request waits to be read (the kernel's stand-in for the closed socket is root's).
TEST_F(HookManagerTest, AClientWhoseSocketIsGoneIsRefused)
{
    const int fd = connectedClient(1);
    const std::string request = "GET / HTTP/1.1\r\nHost: game.example\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    ::close(fd);
    for (const auto end = std::chrono::steady_clock::now() + kvtest::kLoadedWait;
         !m_log.contains("is not trusted") && std::chrono::steady_clock::now() < end;) {
        pump(std::chrono::milliseconds(10));
    }
    pump(std::chrono::milliseconds(50));
    EXPECT_TRUE(m_log.contains("hook http peer 127.0.0.1:")) << m_log.text();
    EXPECT_TRUE(m_hub->flows().empty()) << m_log.text();
}

// A failed accept (here the process is out of file descriptors for a moment) does not end the
// listener's loop: once descriptors are free again its clients are carried.
TEST_F(HookManagerTest, AFailedAcceptDoesNotEndTheListener)
{
    const int waiting = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(waiting, 0);
    ASSERT_TRUE(connectWhileExhausted(
        waiting, m_manager->listenerPort(1), [this] { pump(std::chrono::milliseconds(10)); },
        [this] { return m_log.contains("hook http accept failed"); }))
        << "the accept did not fail: this run cannot tell\n"
        << m_log.text();
    const std::string request = "GET / HTTP/1.1\r\nHost: game.example\r\n\r\nafter";
    EXPECT_EQ(exchange(1, request, request.size()), request) << m_log.text();
    ::close(waiting);
}

} // namespace
} // namespace kvtest
