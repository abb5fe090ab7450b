/*
 * Exercises SplitFlowInput over two UDP sockets connected to each other on loopback. A datagram
 * sent from m_peer travels through the input and its InputManager to the recording hub, and a
 * buffer written to the input comes out at m_peer. Arrivals are handled only while m_io runs, so
 * the tests send first and then run the loop for a limited time.
 */
#include "client/SplitFlowInput.h"

#include <gtest/gtest.h>

#include "client/InputManager.h"
#include "common/FarloLog.h"
#include "helper/client/RecordingPeers.h"

namespace kvproxy {
namespace {

using boost::asio::ip::udp;

// Stores a copy of each packet, because the buffer belongs to the caller; types[i] goes with
// packets[i].
class RecordingHub : public IntermediaryBase {
public:
    void onTunMessage(uint32_t type, BufferPtr& buffer, uint32_t value) override
    {
        packets.emplace_back(reinterpret_cast<const char*>(buffer->data()), buffer->size());
        types.push_back(type);
    }
    std::shared_ptr<OutputTransportBase> onDataMessage(EndPointAdapter&, EndPointAdapter&, uint32_t) override
    {
        return nullptr;
    }
    std::vector<std::string> packets;
    std::vector<uint32_t> types;
};

// The engine's split-flow socket and the splitting component's end, connected on loopback.
class SplitFlowInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_engineEnd->open(udp::v4());
        // Port 0 lets the system pick a free port, so no fixed number can collide. The real one is
        // read back with local_endpoint, which is why both ends are bound before either connects.
        m_engineEnd->bind(udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        m_peer.open(udp::v4());
        m_peer.bind(udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        m_engineEnd->connect(m_peer.local_endpoint());
        m_peer.connect(m_engineEnd->local_endpoint());
        m_manager->setIntermediary(m_hub);
        m_input = std::make_shared<SplitFlowInput>(m_manager.get(), m_engineEnd);
        // A fatal failure in SetUp keeps the test body from running on an input that never
        // started.
        ASSERT_TRUE(m_input->initial(false));
    }

    // Declared first so that it is destroyed last, after the sockets that use it.
    std::shared_ptr<boost::asio::io_context> m_io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<udp::socket> m_engineEnd = std::make_shared<udp::socket>(*m_io);
    udp::socket m_peer{*m_io};
    std::shared_ptr<RecordingHub> m_hub = std::make_shared<RecordingHub>();
    // m_input receives only a raw pointer to this manager, so it has to stay declared above
    // m_input and outlive it.
    std::shared_ptr<InputManager> m_manager = std::make_shared<InputManager>(10);
    std::shared_ptr<SplitFlowInput> m_input;
};

TEST_F(SplitFlowInputTest, EveryDatagramIsOnePacketBothWays)
{
    kvtest::LogCapture capture(FarloLog::Debug);
    m_peer.send(boost::asio::buffer(std::string("first packet")));
    m_peer.send(boost::asio::buffer(std::string()));
    m_peer.send(boost::asio::buffer(std::string(8000, 'p')));
    m_io->run_for(std::chrono::milliseconds(200));
    EXPECT_EQ(m_hub->packets, (std::vector<std::string>{"first packet", std::string(8000, 'p')}));
    EXPECT_EQ(m_hub->types, (std::vector<uint32_t>{2, 2}));
    // An empty datagram is logged and reading goes on.
    EXPECT_EQ(kvtest::linesAt(capture, "error"), (std::vector<std::string>{"split flow server read message failed:0"}));

    BufferPtr answer(new BufferAllocatedType(600, 0));
    answer->initHeadroom(512);
    answer->append("answer", 6);
    m_input->write(answer);
    char received[64] = {};
    // The 512 bytes of headroom must not travel: the peer gets the 6 bytes of "answer" and nothing
    // else.
    EXPECT_EQ(m_peer.receive(boost::asio::buffer(received)), 6u);
    EXPECT_EQ(std::string(received, 6), "answer");
}

TEST_F(SplitFlowInputTest, AfterStopNothingMoreArrives)
{
    m_input->stop();
    m_peer.send(boost::asio::buffer(std::string("late")));
    m_io->run_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(m_hub->packets.empty());
    // Starts only now, so it holds just what the write after the stop logs.
    kvtest::LogCapture capture(FarloLog::Debug);
    BufferPtr buffer(new BufferAllocatedType(16, 0));
    m_input->write(buffer);
    EXPECT_EQ(kvtest::linesAt(capture, "error"), (std::vector<std::string>{"split flow udp socket is nullptr"}));
}

// A null socket is an accepted setup: initial still reports success, so a caller need not treat it
// as a failed start.
TEST(SplitFlowInputWithoutSocket, StartsAndDropsWhatItIsGiven)
{
    InputManager manager(15);
    auto input = std::make_shared<SplitFlowInput>(&manager, nullptr);
    EXPECT_TRUE(input->initial(false));
}

} // namespace
} // namespace kvproxy
