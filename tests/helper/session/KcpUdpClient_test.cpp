// The KCP client of the datagram tunnels on a loopback socket: starting twice gives a fresh
// conversation and leaks nothing (the sanitizer build checks), a client that is stopped or was
// never started takes no message and no input, and the duplication count comes from the
// configuration as the tunnels keep it: a fixed count, else the game's own current count. A peer
// that acknowledges nothing holds the conversation's waiting segments at their bound: further
// datagrams are dropped with one line, not queued.
#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>

#include "common/ClientConfigure.h"
#include "helper/session/RecordingSession.h"
#include "session/KcpUdpClient.h"
#include "support/LogCapture.h"
#include "support/LoopbackUdpSocket.h"

namespace kvtest {
namespace {

using boost::asio::ip::udp;

constexpr uint32_t kGame = 7;

class KcpUdpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kvproxy::Singleton<kvproxy::ClientConfigure>::resetInstance();
        config()->addGameConfig(kGame);
        socket->connect(udp::endpoint(boost::asio::ip::address_v4::loopback(), peer.port()));
    }
    void TearDown() override { client->stop(); }

    static kvproxy::ClientConfigure* config() { return kvproxy::Singleton<kvproxy::ClientConfigure>::instance(); }
    bool start()
    {
        return client->start(0x1234, socket, 1400, [this](const kvproxy::BufferPtr& m) {
            messages.emplace_back(m->data(), m->data() + m->size());
        });
    }

    boost::asio::io_context io;
    LoopbackUdpSocket peer;
    std::shared_ptr<udp::socket> socket = std::make_shared<udp::socket>(io, udp::v4());
    std::shared_ptr<kvproxy::KcpUdpClient> client = std::make_shared<kvproxy::KcpUdpClient>(kGame);
    std::vector<std::vector<uint8_t>> messages;
};

TEST_F(KcpUdpClientTest, AStoppedOrUnstartedClientTakesNothing)
{
    EXPECT_EQ(client->send(bufferOf({1, 2, 3})), 0u);
    client->input(bufferOf({1, 2, 3}));
    ASSERT_TRUE(start());
    EXPECT_EQ(client->send(bufferOf({1, 2, 3})), 3u);
    io.run_for(std::chrono::milliseconds(30)); // the timer's first update lets the segment out
    EXPECT_FALSE(peer.receive(1000).empty());
    client->stop();
    EXPECT_FALSE(client->isStarted());
    EXPECT_EQ(client->send(bufferOf({1, 2, 3})), 0u);
    client->input(bufferOf({1, 2, 3}));
    EXPECT_TRUE(messages.empty());
}

TEST_F(KcpUdpClientTest, StartingAgainBeginsAFreshConversation)
{
    ASSERT_TRUE(start());
    client->setDup(4);
    ASSERT_TRUE(start());
    EXPECT_TRUE(client->isStarted());
    EXPECT_EQ(client->getDup(), 1); // the earlier conversation's count is gone with it
    EXPECT_EQ(client->send(bufferOf({9})), 1u);
    io.run_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(peer.receive(1000).empty());
}

TEST_F(KcpUdpClientTest, APeerThatAcknowledgesNothingGetsNoMoreThanTheBoundQueued)
{
    ASSERT_TRUE(start());
    LogCapture log;
    const std::vector<uint8_t> datagram(1000, 0x5A);
    size_t taken = 0;
    // Far more than the bound: a conversation without one would queue every datagram.
    for (uint32_t i = 0; i < 20 * kvproxy::KcpUdpClient::kMaxWaitingSegments; ++i) {
        taken += client->send(bufferOf(datagram)) != 0 ? 1 : 0;
    }
    EXPECT_EQ(taken, kvproxy::KcpUdpClient::kMaxWaitingSegments);
    EXPECT_EQ(client->waitingSegments(), kvproxy::KcpUdpClient::kMaxWaitingSegments);
    EXPECT_EQ(client->droppedDatagrams(), 19u * kvproxy::KcpUdpClient::kMaxWaitingSegments);
    EXPECT_EQ(log.count("kcp send queue (segments) full"), 1u) << log.text();
}

struct DupCase {
    const char* name;
    uint8_t fixed;
    uint8_t gameCount;
    uint8_t defaultCount;
    uint8_t afterStart;
};

class KcpUdpClientDup : public KcpUdpClientTest, public ::testing::WithParamInterface<DupCase> {};

TEST_P(KcpUdpClientDup, FollowsTheConfiguredCount)
{
    const DupCase& c = GetParam();
    config()->m_fixedDup = c.fixed;
    config()->defaultConfig().m_kcpDup = c.defaultCount;
    config()->getGameConfig(kGame).m_kcpDup = c.gameCount;
    ASSERT_TRUE(start());
    EXPECT_EQ(client->getDup(), c.afterStart);
    // A count the peer pushed is set back at the next send (unless the fixed count is 1).
    client->setDup(5);
    client->send(bufferOf({1}));
    EXPECT_EQ(client->getDup(), c.fixed == 1 ? 5 : c.afterStart);
}

INSTANTIATE_TEST_SUITE_P(Cases, KcpUdpClientDup,
                         ::testing::Values(DupCase{"fixed_3", 3, 2, 1, 3}, DupCase{"game_record_2", 0, 2, 1, 2},
                                           DupCase{"game_record_unset", 0, 0, 4, 1},
                                           DupCase{"fixed_1_keeps_the_peers", 1, 3, 1, 1}),
                         [](const ::testing::TestParamInfo<DupCase>& info) { return std::string(info.param.name); });

TEST_F(KcpUdpClientTest, SetDupBoundsTheCount)
{
    ASSERT_TRUE(start());
    const std::vector<std::pair<uint32_t, uint8_t>> table = {{0, 1}, {1, 1},   {4, 4},  {5, 5},
                                                             {6, 5}, {300, 5}, {256, 1}};
    for (const auto& [count, expected] : table) {
        client->setDup(count);
        EXPECT_EQ(client->getDup(), expected) << count;
    }
}

} // namespace
} // namespace kvtest
