// The engine-wide rate limit: a bucket's refill in whole milliseconds and whole bytes, and one
// tunnel's handler over the shared buckets (a TCP packet that is short waits and is sent by the
// retry, in order; a datagram that is short is dropped; release ends every wait).
#include "ratelimit/RateLimiterHandler.h"

#include <gtest/gtest.h>

#include <chrono>

#include "common/ClientConfigure.h"
#include "helper/session/RecordingSession.h"
#include "ratelimit/RateLimiterManager.h"

namespace kvproxy {
namespace {

using namespace std::chrono_literals;
using Clock = TokenBucket::Clock;

struct BucketCase {
    const char* name;
    double rate;        // bytes per millisecond
    uint64_t drainedTo; // tokens left at the start
    std::chrono::microseconds after;
    uint64_t take;
    bool taken;
};

class BucketRefill : public ::testing::TestWithParam<BucketCase> {};

TEST_P(BucketRefill, PaysOnlyForWholeBytesOfWholeMilliseconds)
{
    const BucketCase& c = GetParam();
    // A start on a whole millisecond, so "after" says which millisecond the take falls in.
    const Clock::time_point start{std::chrono::milliseconds(1000000)};
    TokenBucket bucket(c.rate, RateLimiterManager::kCapacityBytes, start);
    ASSERT_TRUE(bucket.consume(RateLimiterManager::kCapacityBytes - c.drainedTo, start));
    EXPECT_EQ(bucket.consume(c.take, start + c.after), c.taken);
}

INSTANTIATE_TEST_SUITE_P(Cases, BucketRefill,
                         ::testing::Values(
                             // 1000 KB/s refills 1024 bytes a millisecond.
                             BucketCase{"oneMillisecondIsShortOfAFullPacket", 1024.0, 0, 1ms, 1500, false},
                             BucketCase{"twoMillisecondsPayForIt", 1024.0, 0, 2ms, 1500, true},
                             // 1 KB/s: nothing within the same millisecond, one byte in the next.
                             BucketCase{"sameMillisecondAddsNothing", 1.024, 0, 900us, 1, false},
                             BucketCase{"nextMillisecondAddsOneByte", 1.024, 0, 1ms, 1, true},
                             BucketCase{"nextMillisecondAddsOnlyOneByte", 1.024, 0, 1ms, 2, false},
                             BucketCase{"zeroPassesAnEmptyBucket", 1.0, 0, 0us, 0, true},
                             BucketCase{"aFullBucketHoldsNoMore", 1024.0, RateLimiterManager::kCapacityBytes, 10s,
                                        RateLimiterManager::kCapacityBytes + 1, false}),
                         [](const ::testing::TestParamInfo<BucketCase>& info) { return info.param.name; });

TEST(TokenBucket, ShortIntervalsAddUpUntilAWholeByteIsDue)
{
    const Clock::time_point start{std::chrono::milliseconds(5000)};
    TokenBucket bucket(0.5, 100, start); // half a byte a millisecond
    ASSERT_TRUE(bucket.consume(100, start));
    EXPECT_FALSE(bucket.consume(1, start + 1ms)); // half a byte: the refill time stays
    EXPECT_TRUE(bucket.consume(1, start + 2ms));  // one whole byte since the last refill
}

class RateLimiterHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Singleton<ClientConfigure>::resetInstance();
        Singleton<RateLimiterManager>::instance()->clear();
    }
    void TearDown() override { Singleton<RateLimiterManager>::instance()->clear(); }

    // Limits both directions and empties both buckets down to `left` bytes.
    static void drainedLimit(uint32_t kiloBytesPerSecond, uint64_t left = 0)
    {
        RateLimiterManager* manager = Singleton<RateLimiterManager>::instance();
        manager->setLimit(kiloBytesPerSecond, kiloBytesPerSecond);
        manager->upload()->consume(RateLimiterManager::kCapacityBytes - left);
        manager->download()->consume(RateLimiterManager::kCapacityBytes - left);
    }
    static BufferPtr packet(size_t size, uint8_t fill) { return kvtest::bufferOf(std::vector<uint8_t>(size, fill)); }

    boost::asio::io_context io;
};

TEST_F(RateLimiterHandlerTest, WithoutBucketsEverythingPassesAndNothingWaits)
{
    int called = 0;
    auto handler = std::make_shared<RateLimiterHandler>(
        io, 6, [&](const BufferPtr&) { ++called; }, [&](const BufferPtr&) { ++called; });
    EXPECT_TRUE(handler->checkUpload(packet(60000, 1)));
    EXPECT_TRUE(handler->checkDownload(60000, packet(1, 1)));
    EXPECT_EQ(io.poll(), 0u);
    EXPECT_EQ(called, 0);
}

TEST_F(RateLimiterHandlerTest, ShortTcpPacketsWaitAndAreSentInOrderOnceEachIsPaidFor)
{
    // About 10 bytes a millisecond and 100 bytes left: the first packet is still short after a
    // stall of 80 ms on a loaded machine, while the bucket could pay for the second at once.
    drainedLimit(10, 100);
    std::vector<uint8_t> sent;
    auto handler = std::make_shared<RateLimiterHandler>(
        io, 6, [&](const BufferPtr& buffer) { sent.push_back(buffer->data()[0]); }, nullptr);
    const auto asked = Clock::now();
    EXPECT_FALSE(handler->checkUpload(packet(1000, 1)));
    // A later packet never overtakes one that waits, even when the bucket could pay for it.
    EXPECT_FALSE(handler->checkUpload(packet(1, 2)));
    EXPECT_FALSE(handler->checkUpload(packet(1000, 3)));
    EXPECT_TRUE(handler->uploadWaiting());
    kvtest::runUntil(io, [&] { return sent.size() == 3; });
    EXPECT_EQ(sent, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(handler->uploadWaiting());
    // The first try comes after 16 ticks (15.6 ms).
    EXPECT_GE(Clock::now() - asked, 15ms);
}

TEST_F(RateLimiterHandlerTest, AWaitingDownloadGoesOnWithAnEmptyBuffer)
{
    drainedLimit(10); // about 10 bytes a millisecond: 2000 bytes stay short through a 100 ms stall
    std::vector<size_t> sizes;
    auto handler = std::make_shared<RateLimiterHandler>(
        io, 6, nullptr, [&](const BufferPtr& buffer) { sizes.push_back(buffer->size()); });
    EXPECT_FALSE(handler->checkDownload(2000, packet(2000, 7)));
    kvtest::runUntil(io, [&] { return !sizes.empty(); });
    EXPECT_EQ(sizes, std::vector<size_t>{0});
}

TEST_F(RateLimiterHandlerTest, ADatagramHandlerDropsWhatIsShortWhateverCallbacksItGot)
{
    drainedLimit(1);
    int called = 0;
    auto handler = std::make_shared<RateLimiterHandler>(
        io, 17, [&](const BufferPtr&) { ++called; }, [&](const BufferPtr&) { ++called; });
    EXPECT_FALSE(handler->checkUpload(packet(1400, 1)));
    EXPECT_FALSE(handler->checkDownload(1400, packet(1400, 1)));
    EXPECT_EQ(io.run_for(50ms), 0u);
    EXPECT_EQ(called, 0);
}

TEST_F(RateLimiterHandlerTest, ReleaseEndsEveryWaitAndLimitsNothingAfterwards)
{
    drainedLimit(1);
    int called = 0;
    auto handler = std::make_shared<RateLimiterHandler>(
        io, 6, [&](const BufferPtr&) { ++called; }, [&](const BufferPtr&) { ++called; });
    EXPECT_FALSE(handler->checkUpload(packet(1400, 1)));
    EXPECT_FALSE(handler->checkDownload(1400, packet(1400, 1)));
    handler->release();
    io.run_for(50ms);
    EXPECT_EQ(called, 0);
    EXPECT_TRUE(handler->checkUpload(packet(1400, 1)));
    EXPECT_TRUE(handler->checkDownload(1400, packet(1400, 1)));
}

TEST_F(RateLimiterHandlerTest, ATunnelMakesOneOnlyWhileLimitingIsOnAndForTunnelledFlows)
{
    EndPointAdapter tunnelled(0x7F000001, 80, 6, "tunnel", 0, 0);
    EndPointAdapter direct(0x7F000001, 80, 6, "local", 0, 0);
    ClientConfig& config = Singleton<ClientConfigure>::instance()->defaultConfig();
    config.m_tcpRateLimit = 384; // the buckets' default is no switch
    RateLimiterManager* manager = Singleton<RateLimiterManager>::instance();
    manager->setLimit(384, 384);
    manager->setTotalLimit(0);
    EXPECT_EQ(RateLimiterHandler::forTunnel(io, tunnelled), nullptr);
    manager->setTotalLimit(1000); // the start's total limit is
    EXPECT_NE(RateLimiterHandler::forTunnel(io, tunnelled), nullptr);
    EXPECT_EQ(RateLimiterHandler::forTunnel(io, direct), nullptr);
}

} // namespace
} // namespace kvproxy
