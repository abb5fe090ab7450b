// The HTTP filter's hand-back acceptor through its public entry, on loopback: a connection of the
// filter's service opens with the 52-byte header (the filter's action, the flow's address and the
// local port of the engine's connection that carried it to the service), which may come in pieces;
// the manager finds the flow by that port in the main processor's table and carries the rest of
// the stream to the output the hub gives the action. The engine's loop runs on the test thread.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "client/EngineParts.h"
#include "client/LocalPeerTrust.h"
#include "common/ClientConfigure.h"
#include "divert/packetFilter.h"
#include "helper/http/ServiceHeaderBytes.h"
#include "helper/lwip/GatewayStandIns.h"
#include "http/HttpManager.h"
#include "lwip/LwipManager.h"
#include "rpc/RpcManager.h"
#include "support/BackgroundProcess.h"
#include "support/Command.h"
#include "support/DescriptorsExhausted.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/StreamExchange.h"

namespace kvtest {
namespace {

using kvproxy::HttpManager;

class HttpManagerTest : public ::testing::Test {
protected:
    static constexpr uint32_t kMainGame = 1;

    void SetUp() override
    {
        auto& config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->defaultConfig();
        config.m_rpcAddress = "127.0.0.1";
        config.m_rpcPort = freeLoopbackPort(false);
        m_hub = std::make_shared<StandInHub>(*m_io);
        m_hub->makeOutput = [this](EndPointAdapter& remote) -> std::shared_ptr<kvproxy::OutputTransportBase> {
            return std::make_shared<EchoTcpOutput>(*m_io, remote);
        };
        // The main processor's local-port table: port 40001 carried a flow to 203.0.113.5:443.
        m_records[40001] = std::make_shared<EndPointAdapter>(0xCB007105, 443, 6, "tunnel", 0, 0);
        kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_gameId = kMainGame;
        m_manager = std::make_shared<HttpManager>(m_io, [this](uint32_t port) -> std::shared_ptr<EndPointAdapter> {
            auto it = m_records.find(port);
            return it == m_records.end() ? nullptr : it->second;
        });
        kvproxy::installTrustedPeers("", {});
        m_manager->setPeerCheck(kvproxy::localPeerTrusted);
        m_manager->setIntermediary(m_hub);
        m_manager->initial();
        ASSERT_EQ(m_manager->port(), config.m_rpcPort) << m_log.text();
    }
    void TearDown() override
    {
        m_manager->deinitial();
        pump(std::chrono::milliseconds(20));
        auto& config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->defaultConfig();
        config.m_rpcAddress.clear();
        config.m_rpcPort = 0;
        kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_gameId = 0;
    }
    void pump(std::chrono::milliseconds time)
    {
        m_io->restart();
        m_io->run_for(time);
    }

    // Sends `bytes` in pieces of `piece`, ends its sending direction; what came back.
    std::string exchange(const std::string& bytes, size_t piece)
    {
        return exchangeInPieces(m_manager->port(), bytes, piece, [this] { pump(std::chrono::milliseconds(5)); });
    }

    LogCapture m_log;
    std::shared_ptr<boost::asio::io_context> m_io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<StandInHub> m_hub;
    std::map<uint32_t, std::shared_ptr<EndPointAdapter>> m_records;
    std::shared_ptr<HttpManager> m_manager;
};

TEST_F(HttpManagerTest, AHeaderInPiecesStillHandsTheFlowBack)
{
    const std::string payload = "GET / HTTP/1.1\r\nHost: filtered.test\r\n\r\n";
    EXPECT_EQ(exchange(serviceHeader("cn2", "203.0.113.5", 40001) + payload, 5), payload) << m_log.text();
    const std::vector<std::string> flows = m_hub->flows();
    ASSERT_EQ(flows.size(), 1u);
    EXPECT_EQ(flows[0], "203.0.113.5:443/6/cn2"); // the filter's action is the divert type
    EXPECT_EQ(m_manager->waitingCount(), 0u);
}

TEST_F(HttpManagerTest, AnEmptyActionKeepsTheFlowsOwnDivertType)
{
    EXPECT_EQ(exchange(serviceHeader("", "203.0.113.5", 40001) + "x", 64), "x");
    ASSERT_EQ(m_hub->flows().size(), 1u);
    EXPECT_EQ(m_hub->flows()[0], "203.0.113.5:443/6/tunnel");
}

struct RefusedCase {
    const char* name;
    std::string header;
    const char* line;
};

TEST_F(HttpManagerTest, RefusedHeadersCloseTheConnectionAndLeaveNothingWaiting)
{
    const RefusedCase cases[] = {
        {"Block", serviceHeader("block", "203.0.113.5", 40001), "http manager connected,local port"},
        {"UnknownPort", serviceHeader("tunnel", "203.0.113.5", 40002), "do not find the remote port endpoint"},
    };
    for (const RefusedCase& refused : cases) {
        m_log.clear();
        EXPECT_EQ(exchange(refused.header + "data", 64), "") << refused.name;
        EXPECT_TRUE(m_log.contains(refused.line)) << refused.name << "\n" << m_log.text();
    }
    EXPECT_TRUE(m_hub->flows().empty());
    m_manager->sweepSessions();
    EXPECT_EQ(m_manager->waitingCount(), 0u);
}

// The acceptor is on loopback, where every local user reaches it: only the service (root or the
// helper's group) may say which outbound a flow takes.
TEST_F(HttpManagerTest, APeerThatIsNotTrustedIsRefused)
{
    const std::string script = "import socket,sys\n"
                               "s=socket.create_connection(('127.0.0.1'," +
                               std::to_string(m_manager->port()) +
                               "),timeout=3)\n"
                               "try:\n s.sendall(bytes(52)+b'x')\n s.shutdown(socket.SHUT_WR)\n"
                               " print('EOF' if s.recv(10)==b'' else 'DATA')\nexcept OSError:\n print('EOF')\n";
    BackgroundProcess peer(
        {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/python3", "-c", script});
    for (const auto end = std::chrono::steady_clock::now() + kvtest::kLoadedWait;
         peer.running() && std::chrono::steady_clock::now() < end;) {
        pump(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(peer.running());
    EXPECT_TRUE(m_hub->flows().empty());
    EXPECT_TRUE(m_log.contains("is not trusted, refused")) << m_log.text();
    EXPECT_EQ(m_manager->waitingCount(), 0u);
}

// A failed accept (here the process is out of file descriptors for a moment) does not end the
// acceptor's loop: once descriptors are free again the service's connections are carried.
TEST_F(HttpManagerTest, AFailedAcceptDoesNotEndTheAcceptor)
{
    const int waiting = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(waiting, 0);
    ASSERT_TRUE(connectWhileExhausted(
        waiting, m_manager->port(), [this] { pump(std::chrono::milliseconds(10)); },
        [this] { return m_log.contains("http manager accept failed"); }))
        << "the accept did not fail: this run cannot tell\n"
        << m_log.text();
    EXPECT_EQ(exchange(serviceHeader("cn2", "203.0.113.5", 40001) + "after", 64), "after") << m_log.text();
    ::close(waiting);
}

// The per-game divert policies: the main game's from the divert configuration, a further game's
// from its document (a second one merges into the policy the game has), each with the
// HTTP-intercept set; a removed game's policy goes, and removing it again is refused.
TEST_F(HttpManagerTest, PerGamePoliciesAreMadeMergedAndRemoved)
{
    const std::string rules = R"("divert":{"apiVersion":"1","dns":{"defaultOutTag":"tunnel","servers":[]}})";
    EXPECT_TRUE(m_manager->setDivertFilter("{" + rules + "}"));
    ASSERT_TRUE(m_manager->filter(kMainGame));
    EXPECT_TRUE(m_manager->filter(kMainGame)->getHttpIntercept());

    EXPECT_TRUE(m_manager->addGameDivert(R"({"game_id":7,"gameid":9,)" + rules + "}"));
    const std::shared_ptr<kvproxy::PacketFilter> game7 = m_manager->filter(7);
    ASSERT_TRUE(game7);
    EXPECT_TRUE(game7->getHttpIntercept());
    EXPECT_FALSE(m_manager->filter(9)) << "\"game_id\" wins over \"gameid\"";
    EXPECT_FALSE(m_log.contains("game is exsit"));
    EXPECT_TRUE(m_manager->addGameDivert("\xEF\xBB\xBF{\"gameid\":7," + rules + "}"));
    EXPECT_TRUE(m_log.contains("game is exsit, consolidated split table")) << m_log.text();
    EXPECT_EQ(m_manager->filter(7), game7);
    EXPECT_TRUE(m_manager->addGameDivert("{" + rules + "}"));
    EXPECT_TRUE(m_manager->filter(0)) << "a document naming no game is game 0's";

    EXPECT_TRUE(m_manager->removeGameDivert(R"({"gameid":7})"));
    EXPECT_TRUE(m_log.contains("delete filter id:7")) << m_log.text();
    EXPECT_FALSE(m_manager->filter(7));
    EXPECT_FALSE(m_manager->removeGameDivert(R"({"gameid":7})"));
    EXPECT_TRUE(m_log.contains("filter 7 is not exsit")) << m_log.text();
    EXPECT_TRUE(m_manager->filter(kMainGame)) << "other games keep theirs";

    m_manager->deinitial();
    EXPECT_FALSE(m_manager->filter(kMainGame));
}

// The flows handed back as the download line count their received bytes; others do not.
TEST_F(HttpManagerTest, TheDownloadCountAddsUpTheDownloadLinesFlows)
{
    EXPECT_EQ(m_manager->getCn2DownloadBytes(), 0u);
    const std::string download(5000, 'd');
    EXPECT_EQ(exchange(serviceHeader("cn2_download", "203.0.113.5", 40001) + download, 1500), download);
    EXPECT_EQ(exchange(serviceHeader("cn2", "203.0.113.5", 40001) + "other bytes", 64), "other bytes");
    EXPECT_EQ(m_manager->sessionCount(), 2u);
    EXPECT_EQ(m_manager->getCn2DownloadBytes(), download.size());
}

// The divert action and the local-port records are the mode's main processor's: the manager made
// for the gateway or for the hand-over manager asks that processor, game id and flag unchanged.
TEST(HttpManagerMainProcessor, MatchAndPortLookupGoToTheMainProcessor)
{
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_gameId = 1;
    auto io = std::make_shared<boost::asio::io_context>();
    const char* rules = R"({"divert":{"apiVersion":"1","dns":{"defaultOutTag":"tunnel","servers":[],"routing":)"
                        R"({"defaultOutTag":"tunnel","rules":[{"outTag":"local","ip":["127.0.0.1/32"]}]}}}})";
    auto rpc = std::make_shared<kvproxy::RpcManager>(io, 1);
    auto gateway = std::make_shared<kvproxy::LwipManager>(io, 1);
    ASSERT_TRUE(rpc->setDivertFilter(rules));
    ASSERT_TRUE(gateway->setDivertFilter(rules));
    auto record = std::make_shared<EndPointAdapter>(0xCB007105, 443, 6, "tunnel", 0, 0);
    rpc->updateLocalPort(40001, false, record);
    gateway->updateLocalPort(40002, false, record);

    struct Case {
        const char* name;
        std::shared_ptr<kvproxy::DataProcessDelegator> processor;
        uint32_t port;
        uint32_t gameAfter; // the hand-over manager judges a game without rules by the main game's
    };
    for (const Case& c : {Case{"rpc", rpc, 40001, 1}, Case{"gateway", gateway, 40002, 7}}) {
        auto made =
            std::dynamic_pointer_cast<HttpManager>(kvproxy::EngineParts::builtIn()->makeHttpManager(io, c.processor));
        ASSERT_TRUE(made) << c.name;
        auto source = std::make_shared<EndPointAdapter>(0x0A0A0A02, 40000, 6, "tunnel", 0, 0);
        auto local = std::make_shared<EndPointAdapter>(0x7F000001, 80, 6, "tunnel", 0, 0);
        auto far = std::make_shared<EndPointAdapter>(0xC6336407, 80, 6, "tunnel", 0, 0);
        uint32_t game = 7;
        EXPECT_EQ(made->matchOutTag(source, local, game, 1), "local") << c.name;
        EXPECT_EQ(game, c.gameAfter) << c.name;
        EXPECT_EQ(made->matchOutTag(source, far, game, 1), "tunnel") << c.name;
        EXPECT_EQ(made->getRemoteEndPoint(c.port), record) << c.name;
        EXPECT_EQ(made->getRemoteEndPoint(40003), nullptr) << c.name;

        made->deinitial(); // the main processor is dropped
        EXPECT_EQ(made->matchOutTag(source, local, game, 1), "block") << c.name;
        EXPECT_EQ(made->getRemoteEndPoint(c.port), nullptr) << c.name;
    }
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_gameId = 0;
}

} // namespace
} // namespace kvtest
