// The hand-over manager's divert operations, each seen in what happens to handed-over flows: a
// further game's rules decide that game's flows (a second document for it merges only its DNS
// and domain-name parts, a removed game falls back on the main game's rules), run-time divert
// options reach every game's rules, closing sessions by divert type ends the live flows of that
// type only, and the download count adds up the "cn2_download" flows.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "common/ClientConfigure.h"
#include "helper/rpc/RpcManagerFixture.h"
#include "support/EchoServers.h"

namespace kvtest {
namespace {

// Game 7's rules: everything through the relay, 127.0.0.1 included.
const char* const kGame7 = R"({"game_id":7,"divert":{"apiVersion":"1","dns":{"defaultOutTag":"tunnel","servers":[],)"
                           R"("routing":{"defaultOutTag":"tunnel","rules":[]}}}})";
// Game 7's rules that send 127.0.0.1 straight out: by a routing rule of its DNS section, and by a
// five-tuple rule (TCP to 127.0.0.1), which is no part of the DNS and domain-name sections.
const char* const kGame7Local = R"({"game_id":7,"divert":{"apiVersion":"1","dns":{"defaultOutTag":"tunnel",)"
                                R"("servers":[],"routing":{"defaultOutTag":"tunnel","rules":)"
                                R"([{"outTag":"local","ip":["127.0.0.1/32"]}]}}}})";
const char* const kGame7Tuple = R"({"game_id":7,"divert":{"apiVersion":"1","dns":{"defaultOutTag":"tunnel",)"
                                R"("servers":[],"routing":{"defaultOutTag":"tunnel","rules":[]}},)"
                                R"("tuple":[{"outTag":"local","protocol":6,"destIp":"127.0.0.1"}]}})";
// The main game's rules for the download count: kFar is the download line, 198.51.100.8 the relay,
// and a host name is asked for through the download line.
const char* const kDownload = R"({"divert":{"apiVersion":"1","dns":{"defaultOutTag":"cn2_download","servers":[],)"
                              R"("routing":{"defaultOutTag":"tunnel","rules":[{"outTag":"cn2_download","ip":)"
                              R"(["198.51.100.7/32"]}]}}}})";
const char* const kRelayed = "198.51.100.8";

std::string closeSessionsOf(const std::string& outTag)
{
    return R"({"operations":[{"type":"closeSessions","value":{"outTag":")" + outTag + R"("}}]})";
}

// A port rule of the run-time options: TCP to 127.0.0.1:`port` goes through the relay.
std::string portRule(const char* option, uint16_t port)
{
    return std::string(R"({"operations":[{"type":"divert","value":{"option":")") + option +
           R"(","outTag":"tunnel","protocol":6,"destIp":"127.0.0.1","destPort":)" + std::to_string(port) + "}}]}";
}

class RpcDivertTest : public RpcManagerTest {
protected:
    // The divert type the last flow got: the hand-over peer's TCP flow of `game` to the echo server.
    std::string divertTypeOf(uint32_t game)
    {
        const size_t before = flows().size();
        const std::string result = handOver(
            {"tcp", "127.0.0.1", std::to_string(m_echo.port()), "--size", "1000", "--game", std::to_string(game)});
        EXPECT_EQ(result.rfind("OK", 0), 0u) << result << "\n" << m_log.text();
        const std::vector<std::string> made = flows();
        if (made.size() != before + 1) {
            return "no flow";
        }
        return made.back().substr(made.back().rfind('/') + 1);
    }

    // A TCP flow of the main game to `address`:`port` held open by the test; -1 when the
    // connection failed.
    int openFlow(const char* address, uint16_t port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in rpc{};
        rpc.sin_family = AF_INET;
        rpc.sin_port = htons(m_port);
        rpc.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&rpc), sizeof(rpc)) != 0) {
            ::close(fd);
            return -1;
        }
        // Kind 0 (TCP), action 0, the port big-endian, the address, game 1, is-game.
        std::string header = {0, 0, 0, 0, 0, static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
        in_addr destination{};
        ::inet_pton(AF_INET, address, &destination);
        header.append(reinterpret_cast<const char*>(&destination), 4);
        header += std::string{1, 0, 0, 0, 1};
        EXPECT_EQ(::send(fd, header.data(), header.size(), 0), static_cast<ssize_t>(header.size()));
        return fd;
    }

    // Sends `text` and returns what came back: as many bytes, or fewer when the flow ended.
    std::string echo(int fd, const std::string& text)
    {
        EXPECT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
        std::string got;
        for (int round = 0; round < 1000 && got.size() < text.size(); ++round) {
            pump(10ms);
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (n > 0) {
                got.append(chunk, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                break;
            }
        }
        return got;
    }

    // Whether the flow's connection ends (end of stream or reset) with nothing more coming.
    bool ends(int fd)
    {
        for (int round = 0; round < 1000; ++round) {
            pump(10ms);
            char chunk[64];
            const ssize_t n = ::recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (n > 0) {
                return false;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                return true;
            }
        }
        return false;
    }

    TcpEchoServer m_echo;
};

// The main game's rules send 127.0.0.1 straight out; game 7's own rules, once added, send it
// through the relay; a second document for game 7 merges only its DNS and domain-name sections
// (in the versioned form the routing rules sit in the DNS section); and once game 7 is removed
// its flows are judged by the main game's rules again.
TEST_F(RpcDivertTest, AFurtherGamesRulesDecideItsFlowsUntilItIsRemoved)
{
    ASSERT_TRUE(m_manager->setDivertFilter(kDivert));
    EXPECT_EQ(divertTypeOf(7), "local") << "without rules of its own a game has the main game's";

    EXPECT_TRUE(m_manager->addGameDivert(kGame7));
    const std::shared_ptr<kvproxy::PacketFilter> first = m_manager->filter(7);
    ASSERT_TRUE(first);
    EXPECT_EQ(divertTypeOf(7), "tunnel");
    EXPECT_EQ(divertTypeOf(1), "local");

    m_log.clear();
    EXPECT_TRUE(m_manager->addGameDivert(kGame7Tuple));
    EXPECT_TRUE(m_log.contains("game is exsit, consolidated split table")) << m_log.text();
    EXPECT_EQ(m_manager->filter(7), first);
    EXPECT_EQ(divertTypeOf(7), "tunnel") << "the second document's five-tuple rules are not applied";
    EXPECT_TRUE(m_manager->addGameDivert(kGame7Local));
    EXPECT_EQ(divertTypeOf(7), "local") << "its DNS section, routing included, is";

    m_log.clear();
    EXPECT_TRUE(m_manager->removeGameDivert(R"({"game_id":7,"divert":{"game_id":7}})"));
    EXPECT_TRUE(m_log.contains("delete filter id:7")) << m_log.text();
    EXPECT_EQ(m_manager->filter(7), nullptr);
    EXPECT_EQ(divertTypeOf(7), "local");
    EXPECT_FALSE(m_manager->removeGameDivert(R"({"game_id":7})"));
    EXPECT_TRUE(m_log.contains("filter 7 is not exsit")) << m_log.text();
}

// Which game a document names: the root "game_id", else the root "gameid", else game 0; a leading
// byte-order mark is passed over.
TEST_F(RpcDivertTest, TheDocumentsRootNamesTheGame)
{
    struct Case {
        std::string document;
        uint32_t game;
        std::optional<uint32_t> notThisOne;
    };
    const std::string rules = R"("divert":{"apiVersion":"1","dns":{"defaultOutTag":"tunnel","servers":[]}})";
    const Case cases[] = {
        {"{\"gameid\":9," + rules + "}", 9, std::nullopt},
        {"{\"game_id\":8,\"gameid\":9," + rules + "}", 8, 9},
        {"\xEF\xBB\xBF{\"gameid\":11," + rules + "}", 11, std::nullopt},
        {"{" + rules + "}", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(m_manager->addGameDivert(c.document));
        EXPECT_TRUE(m_manager->filter(c.game)) << c.document;
        if (c.notThisOne) {
            EXPECT_FALSE(m_manager->filter(*c.notThisOne)) << c.document;
        }
        EXPECT_TRUE(m_manager->removeGameDivert(c.document)) << c.document;
        EXPECT_FALSE(m_manager->filter(c.game)) << c.document;
    }
}

// A run-time port rule reaches the rules of every game, and its removal takes it back.
TEST_F(RpcDivertTest, DivertOptionsReachEveryGamesRules)
{
    ASSERT_TRUE(m_manager->setDivertFilter(kDivert));
    ASSERT_TRUE(m_manager->addGameDivert(kGame7Local));
    EXPECT_EQ(divertTypeOf(1), "local");
    EXPECT_EQ(divertTypeOf(7), "local");

    m_manager->setDivertOption(portRule("add", m_echo.port()));
    EXPECT_EQ(divertTypeOf(1), "tunnel");
    EXPECT_EQ(divertTypeOf(7), "tunnel");

    m_manager->setDivertOption(portRule("delete", m_echo.port()));
    EXPECT_EQ(divertTypeOf(1), "local");
    EXPECT_EQ(divertTypeOf(7), "local");
}

// Live flows of the download line and of the relay: the count is the live download flows' bytes;
// closing the download line's sessions ends those flows only, and once they are swept away their
// bytes leave the count. A host name asked for through the download line (the first bytes name
// it) adds the answer's bytes to the count once that question's session goes.
TEST_F(RpcDivertTest, ClosingSessionsByTypeAndTheDownloadCount)
{
    auto* config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
    config->defaultConfig().m_cn2DownloadConnected = true;
    config->m_enableProxyModeDNS = true; // the first bytes are read for a host name
    ASSERT_TRUE(m_manager->setDivertFilter(kDownload));
    EXPECT_EQ(m_manager->getCn2DownloadBytes(), 0u);

    const int download = openFlow(kFar, 7);
    const int relayed = openFlow(kRelayed, 7);
    ASSERT_GE(download, 0);
    ASSERT_GE(relayed, 0);
    const std::string bulk(3000, 'd');
    EXPECT_EQ(echo(download, bulk), bulk) << m_log.text();
    EXPECT_EQ(echo(relayed, "relayed"), "relayed") << m_log.text();
    EXPECT_EQ(flows(), (std::vector<std::string>{std::string(kFar) + ":7/6/cn2_download",
                                                 std::string(kRelayed) + ":7/6/tunnel"}));
    EXPECT_EQ(m_manager->getCn2DownloadBytes(), bulk.size());

    m_manager->closeSessions(closeSessionsOf("cn2_download"));
    EXPECT_TRUE(ends(download)) << "the download flow ends";
    EXPECT_EQ(echo(relayed, "still here"), "still here") << "the relayed flow goes on";
    // The manager's own once-a-second sweep may take the ended session away at any time; the test
    // sweeps till it has gone, so what follows does not hang on when that happens.
    for (int second = 0; second < 10 && m_manager->tcpSessionCount() != 1; ++second) {
        m_manager->tick();
        pump(1ms);
    }
    ASSERT_EQ(m_manager->tcpSessionCount(), 1u) << "only the relayed flow's session is left";
    EXPECT_EQ(m_manager->getCn2DownloadBytes(), 0u) << "a swept download session's bytes leave the count";

    // The question for the name goes through the download line while it is asked.
    const std::string result = handOver({"tcp", kRelayed, "8", "--size", "100", "--http-host", "game.example"});
    EXPECT_EQ(result.rfind("OK", 0), 0u) << result << "\n" << m_log.text();
    ASSERT_EQ(flows().size(), 4u);
    EXPECT_EQ(flows()[2], "8.8.8.8:53/17/cn2_download");
    EXPECT_EQ(m_manager->getCn2DownloadBytes(), 0u) << "a question is counted once it has gone";

    ::close(relayed);
    ::close(download);
    for (int second = 0; second < 130 && (m_manager->tcpSessionCount() != 0 || m_manager->udpSessionCount() != 0);
         ++second) {
        m_manager->tick();
        pump(1ms);
    }
    ASSERT_EQ(m_manager->tcpSessionCount(), 0u);
    ASSERT_EQ(m_manager->udpSessionCount(), 0u);
    // The stand-in line echoes the 30-byte question for game.example: the answer's bytes.
    EXPECT_EQ(m_manager->getCn2DownloadBytes(), 30u) << m_log.text();
}

} // namespace
} // namespace kvtest
