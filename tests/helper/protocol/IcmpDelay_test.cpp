// The ICMP delay responder as its session sees it: echo requests come back as replies after the
// destination's delay (never before), with the checksum adjusted for the type alone; a burst is
// answered once; no delay, a cancel or a close leave requests unanswered.
#include <gtest/gtest.h>

#include <chrono>

#include "common/ip/IPv4Addr.h"
#include "helper/protocol/CamouflageConfig.h"
#include "helper/session/RecordingSession.h"
#include "protocol/IcmpDelay.h"
#include "protocol/ProtocolFilter.h"

namespace kvtest {
namespace {

using kvproxy::EndPointAdapter;
using kvproxy::IcmpDelay;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kGame = 31;

std::shared_ptr<EndPointAdapter> endpointAt(const char* address)
{
    auto endpoint = std::make_shared<EndPointAdapter>(*kvproxy::IPv4::readAddress(address), 0, 1, "tunnel", 0, 0);
    endpoint->setGameId(kGame);
    return endpoint;
}

// An echo request message: type 8, code 0, checksum `checksum`, identifier 0x0102, sequence `seq`.
std::vector<uint8_t> echoRequest(uint16_t checksum, uint8_t seq = 1)
{
    return {8,   0,  static_cast<uint8_t>(checksum >> 8), static_cast<uint8_t>(checksum), 1, 2, 0, seq, 'p', 'i',
            'n', 'g'};
}

// 120 ms are 122 engine ticks of 1/1024 s (ms + 3 ms / 128), counted from the tick the request
// came in: the earliest a reply may come is 121 whole ticks after it.
constexpr std::chrono::microseconds kEarliestReply(121 * 1000000 / 1024);

class IcmpDelayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kvproxy::Singleton<kvproxy::ProtocolFilter>::instance()->clear();
        installCamouflage(kGame, "120", {"10.0.0.1"});
        delay = std::make_shared<IcmpDelay>(io, endpointAt("10.10.10.2"), endpointAt("10.0.0.1"));
        delay->setSession(session);
        session->output = delay;
    }
    void TearDown() override { kvproxy::Singleton<kvproxy::ProtocolFilter>::instance()->clear(); }

    // Offers the message and waits until the session got `count` replies (or 10 s).
    bool offerAndWait(const std::vector<uint8_t>& message, size_t count)
    {
        EXPECT_EQ(delay->sendMsg(bufferOf(message), nullptr), message.size());
        return runUntil(*io, [&] { return session->deliveries.size() >= count; });
    }
    // Lets the loop run a while longer, for a reply that must not come.
    void settle()
    {
        io->restart();
        io->run_for(std::chrono::milliseconds(400));
    }

    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<RecordingSession> session = std::make_shared<RecordingSession>();
    std::shared_ptr<IcmpDelay> delay;
};

TEST_F(IcmpDelayTest, ReplyComesNotBeforeTheDelayWithTheTypeChangeInItsChecksum)
{
    struct Case {
        uint16_t request;
        uint16_t reply;
    };
    const Case cases[] = {{0x1234, 0x1A34}, {0xF800, 0x0001}, {0xFFFF, 0x0800}, {0x0000, 0x0800}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        session->deliveries.clear();
        const auto sent = Clock::now();
        ASSERT_TRUE(offerAndWait(echoRequest(c.request), 1));
        EXPECT_GE(Clock::now() - sent, kEarliestReply);
        std::vector<uint8_t> expected = echoRequest(c.request);
        expected[0] = 0;
        expected[2] = static_cast<uint8_t>(c.reply >> 8);
        expected[3] = static_cast<uint8_t>(c.reply);
        EXPECT_EQ(session->deliveries[0].bytes, expected);
        EXPECT_EQ(session->deliveries[0].source, nullptr);
    }
}

TEST_F(IcmpDelayTest, ABurstFasterThanTheDelayIsAnsweredOnceForItsLastRequest)
{
    EXPECT_EQ(delay->sendMsg(bufferOf(echoRequest(0x1000, 1)), nullptr), 12U);
    ASSERT_TRUE(offerAndWait(echoRequest(0x1000, 2), 1));
    settle();
    ASSERT_EQ(session->deliveries.size(), 1U);
    EXPECT_EQ(session->deliveries[0].bytes[7], 2);
}

TEST_F(IcmpDelayTest, WithoutADelayTheRequestIsRefused)
{
    auto other = std::make_shared<IcmpDelay>(io, endpointAt("10.10.10.2"), endpointAt("10.0.0.2"));
    other->setSession(session);
    EXPECT_EQ(other->sendMsg(bufferOf(echoRequest(0x1000)), nullptr), 0U);
    kvproxy::Singleton<kvproxy::ProtocolFilter>::instance()->removeGame(kGame);
    EXPECT_EQ(delay->sendMsg(bufferOf(echoRequest(0x1000)), nullptr), 0U);
    settle();
    EXPECT_TRUE(session->deliveries.empty());
}

TEST_F(IcmpDelayTest, CancelAndCloseDropWaitingAndLaterReplies)
{
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "cancel");
        SetUp();
        EXPECT_EQ(delay->sendMsg(bufferOf(echoRequest(0x1000)), nullptr), 12U);
        close ? delay->close() : delay->cancel();
        EXPECT_EQ(delay->sendMsg(bufferOf(echoRequest(0x1000)), nullptr), 12U);
        settle();
        EXPECT_TRUE(session->deliveries.empty());
    }
}

TEST_F(IcmpDelayTest, OtherMessagesOfTheExchangeGetNoReply)
{
    std::vector<uint8_t> reply = echoRequest(0x1000);
    reply[0] = 0;
    EXPECT_EQ(delay->sendMsg(bufferOf(reply), nullptr), reply.size());
    std::vector<uint8_t> shortRequest = {8, 0, 0x10};
    EXPECT_EQ(delay->sendMsg(bufferOf(shortRequest), nullptr), shortRequest.size());
    EXPECT_EQ(delay->sendMsg(bufferOf({}), nullptr), 0U); // an empty message comes back as it was
    settle();
    ASSERT_EQ(session->deliveries.size(), 1U);
    EXPECT_TRUE(session->deliveries[0].bytes.empty());
}

TEST_F(IcmpDelayTest, SessionGoneDropsTheReply)
{
    session.reset();
    EXPECT_EQ(delay->sendMsg(bufferOf(echoRequest(0x1000)), nullptr), 12U);
    settle();
}

TEST_F(IcmpDelayTest, KeyNamesBothAddressesAndNoHandle)
{
    EXPECT_EQ(delay->keyText(), "icmp:10.10.10.2|10.0.0.1");
    EXPECT_EQ(IcmpDelay(io, nullptr, endpointAt("10.0.0.1")).keyText(), "icmp:");
    EXPECT_EQ(delay->nativeHandle(), -1);
    EXPECT_FALSE(delay->isConnected());
}

} // namespace
} // namespace kvtest
