#include "common/PseudoAccelerationCheck.h"

#include <chrono>
#include <memory>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace kvproxy {
namespace {

using Ticks = AsioClock::duration;

// Built as the engine builds it, the check is armed and does not fire at once.
TEST(PseudoAccelerationCheckTest, DefaultCheckIsArmedAndWaits)
{
    auto io = std::make_shared<boost::asio::io_context>();
    int calls = 0;
    auto check = std::make_shared<PseudoAccelerationCheck>(io, [&] { ++calls; });
    io->run_for(std::chrono::milliseconds(30));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(io->stopped()) << "the wait is still pending";
}

TEST(PseudoAccelerationCheckTest, FiresOnceWhenKept)
{
    auto io = std::make_shared<boost::asio::io_context>();
    int calls = 0;
    auto check = std::make_shared<PseudoAccelerationCheck>(
        io, [&] { ++calls; }, Ticks(2));
    io->run();
    EXPECT_EQ(calls, 1);
    io->restart();
    EXPECT_EQ(io->run_for(std::chrono::milliseconds(20)), 0u);
    EXPECT_EQ(calls, 1);
}

TEST(PseudoAccelerationCheckTest, ReleasedEarlyNeverFires)
{
    auto io = std::make_shared<boost::asio::io_context>();
    int calls = 0;
    auto check = std::make_shared<PseudoAccelerationCheck>(
        io, [&] { ++calls; }, Ticks(61440));
    check.reset();
    io->run();
    EXPECT_EQ(calls, 0);
}

// The check is released by a handler that runs just before the check's own, already successful,
// completion: that completion must find nothing to call (and touch no freed memory).
TEST(PseudoAccelerationCheckTest, ReleasedWhileItsExpiryIsQueuedNeverFires)
{
    auto io = std::make_shared<boost::asio::io_context>();
    int calls = 0;
    auto stopper = std::make_shared<AsioTimer>(*io);
    stopper->expires_at(AsioClock::now() - Ticks(100));
    auto check = std::make_shared<PseudoAccelerationCheck>(
        io, [&] { ++calls; }, Ticks(0));
    stopper->async_wait([&](const boost::system::error_code&) { check.reset(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    io->run();
    EXPECT_FALSE(check);
    EXPECT_EQ(calls, 0);
}

TEST(PseudoAccelerationCheckTest, CallbackMayReleaseTheCheck)
{
    auto io = std::make_shared<boost::asio::io_context>();
    int calls = 0;
    std::shared_ptr<PseudoAccelerationCheck> check;
    check = std::make_shared<PseudoAccelerationCheck>(
        io,
        [&] {
            ++calls;
            check.reset();
        },
        Ticks(1));
    io->run();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(check);
}

} // namespace
} // namespace kvproxy
