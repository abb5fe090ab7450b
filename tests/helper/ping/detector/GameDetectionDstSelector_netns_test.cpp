// The search for a game server's detection address, in a namespace of the test's own where the
// server (192.0.2.3, no route) answers nothing directly. The game area's tunnel is a stand-in
// transport that answers the echo requests of only the addresses it is told, as a relay whose far
// side has those hosts up would: the server itself, one of its neighbours, or none.
#include "ping/detector/GameDetectionDstSelector.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include "client/BufferManager.h"
#include "client/IntermediaryBase.h"
#include "common/ClientConfigure.h"
#include "ping/pinger/IcmpEcho.h"
#include "support/InertTransport.h"
#include "support/NetNamespace.h"

namespace kvproxy {
namespace {

// Echoes the requests sent to `answering` back to its flow on a later turn.
class AnsweringTunnel : public kvtest::InertTransport {
public:
    // Whether this tunnel answers is settled once, from its single target. The io_context is held
    // by reference and must outlive the tunnel.
    AnsweringTunnel(boost::asio::io_context& io, std::string target, const std::set<std::string>& answering)
        : m_io(io), m_answers(answering.count(target) != 0)
    {
    }
    // Reports the full size whether or not an answer follows, so to the sender an address that is
    // down looks like a lost reply and not like a failed send.
    size_t sendMsg(const BufferPtr& buffer, const std::shared_ptr<EndPointAdapter>&) override
    {
        if (m_answers) {
            std::vector<uint8_t> reply(buffer->data(), buffer->data() + buffer->size());
            // Only the ICMP type changes; the rest of the request comes back as it was sent, so
            // the reply can be matched to it.
            reply[0] = echo::kEchoReply;
            // The handler owns a copy of the bytes and only a weak reference to the flow. A flow
            // that has gone by the time it runs is not kept alive, and the answer is dropped.
            boost::asio::post(m_io, [session = m_session, reply] {
                if (auto flow = session.lock()) {
                    BufferPtr answer =
                        Singleton<BufferManager>::instance()->allocateSized(static_cast<uint32_t>(reply.size()));
                    answer->append(reply.data(), reply.size());
                    flow->sendToInput(answer, nullptr, "");
                }
            });
        }
        return buffer->size();
    }

private:
    boost::asio::io_context& m_io;
    bool m_answers;
};

class AreaTunnelHub : public IntermediaryBase {
public:
    AreaTunnelHub(boost::asio::io_context& io, std::set<std::string> answering)
        : m_io(io), m_answering(std::move(answering))
    {
    }
    void onTunMessage(uint32_t, BufferPtr&, uint32_t) override {}
    // Gives each flow a tunnel of its own, bound to the remote address asked for, and counts the
    // call. The count shows how many addresses a search has tried.
    std::shared_ptr<OutputTransportBase> onDataMessage(EndPointAdapter& remote, EndPointAdapter&, uint32_t) override
    {
        ++asked;
        return std::make_shared<AnsweringTunnel>(m_io, remote.addressText(), m_answering);
    }
    int asked = 0;

private:
    boost::asio::io_context& m_io;
    std::set<std::string> m_answering;
};

struct SearchCase {
    const char* name;
    std::set<std::string> answering;
    bool found;
    std::string address;
    int batches; // of neighbours tested
};

class DetectionAddressSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(DetectionAddressSearch, TheServerItselfOrTheFirstNeighbourThatAnswers)
{
    KV_REQUIRE_NETNS();
    const SearchCase& c = GetParam();
    kvtest::NetNamespace ns("kvtselect");
    auto io = std::make_shared<boost::asio::io_context>();
    auto hub = std::make_shared<AreaTunnelHub>(*io, c.answering);
    std::vector<std::pair<bool, std::string>> results;
    std::shared_ptr<GameDetectionDstSelector> selector;
    // Both the start and the event loop run inside the namespace, since on Linux a socket belongs
    // to the network namespace its thread is in when it is created. The selector is declared
    // outside so that stop can still be called afterwards.
    ns.runInside([&] {
        selector = std::make_shared<GameDetectionDstSelector>(io, hub, 0);
        ASSERT_TRUE(selector->start(
            EndPointAdapter(0xC0000203, 27015, 17, "hk", 0, 0), "hk",
            [&](bool found, const std::shared_ptr<EndPointAdapter>& address, const EndPointAdapter& server) {
                EXPECT_EQ(server.addressText(), "192.0.2.3");
                results.emplace_back(found, address ? address->addressText() : "");
                // The address pointer must be null exactly when nothing was found.
                EXPECT_EQ(!address, !found);
            }));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (results.empty() && std::chrono::steady_clock::now() < end) {
            // Returns after 50 ms even when no handler is ready, so the 20-second limit is checked
            // again.
            io->run_one_for(std::chrono::milliseconds(50));
        }
    });
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results[0], std::make_pair(c.found, c.address));
    // For the second case that is 1 + 2 * 25 = 51 flows: a batch is asked as a whole, even when
    // one of its first addresses answers.
    EXPECT_EQ(hub->asked, 1 + c.batches * 25) << "the server itself, then 25 neighbours a batch";
    selector->stop();
}

// Without the server itself, the first batch covers hosts 1 to 26 and the second 27 to 51. Both 30
// and 40 answer within the second, and the earlier one is expected.
INSTANTIATE_TEST_SUITE_P(
    Answers, DetectionAddressSearch,
    ::testing::Values(SearchCase{"the_server_through_the_tunnel", {"192.0.2.3"}, true, "192.0.2.3", 0},
                      SearchCase{
                          "a_neighbour_of_the_second_batch", {"192.0.2.30", "192.0.2.40"}, true, "192.0.2.30", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Hosts run from 1 to 254. Before the server's own number, index i holds host i + 1; from there on
// it holds i + 2, so for server 3 index 2 is host 4 and index 24 host 26. Host 0 lies outside the
// range, so nothing is left out and all 254 remain.
TEST(DetectionAddressNeighbours, TheServersNetworkInOrderWithoutItself)
{
    const std::vector<std::string> list = GameDetectionDstSelector::neighbours("10.1.2.3");
    ASSERT_EQ(list.size(), 253u);
    EXPECT_EQ(list[0], "10.1.2.1");
    EXPECT_EQ(list[2], "10.1.2.4");
    EXPECT_EQ(list[24], "10.1.2.26") << "the first batch ends there";
    EXPECT_EQ(list.back(), "10.1.2.254");
    EXPECT_EQ(GameDetectionDstSelector::neighbours("10.1.2.0").size(), 254u);
}

// A zero server address, an empty area and a null callback are each refused by the return value,
// before the hub is asked for a single flow.
TEST(DetectionAddressSearchStart, RefusedArguments)
{
    auto io = std::make_shared<boost::asio::io_context>();
    auto hub = std::make_shared<AreaTunnelHub>(*io, std::set<std::string>{});
    auto selector = std::make_shared<GameDetectionDstSelector>(io, hub, 0);
    auto callback = [](bool, const std::shared_ptr<EndPointAdapter>&, const EndPointAdapter&) {};
    EXPECT_FALSE(selector->start(EndPointAdapter(0, 0, 1, "hk", 0, 0), "hk", callback));
    EXPECT_FALSE(selector->start(EndPointAdapter(0xC0000203, 0, 1, "hk", 0, 0), "", callback));
    EXPECT_FALSE(selector->start(EndPointAdapter(0xC0000203, 0, 1, "hk", 0, 0), "hk", nullptr));
    EXPECT_EQ(hub->asked, 0);
}

} // namespace
} // namespace kvproxy
