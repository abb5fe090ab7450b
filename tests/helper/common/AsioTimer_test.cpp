/*
 * Runs AsioTimer on a real io_context and checks one-shot waits, repeating waits and the ways a
 * repetition ends. Each test arms its timers first and then runs the loop on the same thread, so
 * handlers execute inside that call and their results can be read without locks once it returns.
 * Several tests drop their own shared_ptr and watch the timer through a weak_ptr, which shows
 * whether the pending wait owns it and lets go at the end.
 */
#include "common/AsioTimer.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace kvproxy {
namespace {

using Ticks = AsioClock::duration;

class AsioTimerTest : public ::testing::Test {
protected:
    boost::asio::io_context m_io;
};

TEST_F(AsioTimerTest, ExpiresAfterAbortsThePendingWaitOnce)
{
    auto timer = std::make_shared<AsioTimer>(m_io);
    std::vector<boost::system::error_code> results;
    timer->expires_after(Ticks(61440));
    timer->async_wait([&](const boost::system::error_code& e) { results.push_back(e); });
    // The return value counts the waits this call cancelled, here the one started above. Rearming
    // leaves no wait behind, so a second async_wait is needed to see the new expiry.
    EXPECT_EQ(timer->expires_after(TimeType::Duration::ticks(2)), 1u);
    timer->async_wait([&](const boost::system::error_code& e) { results.push_back(e); });
    m_io.run();
    ASSERT_EQ(results.size(), 2u);
    // The aborted handler comes first because it was queued by the rearm, before the 2-tick wait
    // could expire.
    EXPECT_EQ(results[0], boost::asio::error::operation_aborted);
    EXPECT_FALSE(results[1]);
}

TEST_F(AsioTimerTest, RepeatsUntilHaltedAndNextPeriodStartsAfterTheAction)
{
    auto timer = std::make_shared<AsioTimer>(m_io);
    std::vector<AsioClock::time_point> starts;
    std::vector<AsioClock::time_point> ends;
    timer->async_wait_times(Ticks(3), [&] {
        starts.push_back(AsioClock::now());
        // Gives the action a length of its own, so a period counted from its start differs from
        // one counted from its end.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ends.push_back(AsioClock::now());
        if (starts.size() == 4) {
            timer->halt();
        }
    });
    // Returns because the fourth action halts the timer; without that the repetition would keep
    // the loop busy.
    m_io.run();
    ASSERT_EQ(starts.size(), 4u);
    for (size_t i = 1; i < starts.size(); ++i) {
        EXPECT_GE(starts[i] - ends[i - 1], Ticks(3));
    }
}

TEST_F(AsioTimerTest, HaltWhileWaitingRunsTheHandlerAbortedAndNeverTheAction)
{
    auto timer = std::make_shared<AsioTimer>(m_io);
    int actions = 0;
    timer->async_wait_times(Ticks(61440), [&] { ++actions; });
    std::weak_ptr<AsioTimer> weak = timer;
    timer.reset(); // the pending wait keeps it
    ASSERT_FALSE(weak.expired());
    // lock() owns the timer just for this statement. The aborted handler still has to run before
    // the last reference goes, which is why expired() is checked after run().
    weak.lock()->halt();
    m_io.run();
    EXPECT_EQ(actions, 0);
    EXPECT_TRUE(weak.expired());
}

TEST_F(AsioTimerTest, RepetitionOutlivesEveryOtherHolder)
{
    auto timer = std::make_shared<AsioTimer>(m_io);
    std::weak_ptr<AsioTimer> weak = timer;
    int actions = 0;
    timer->async_wait_times(TimeType::Duration::ticks(1), [&] {
        // The action goes through weak because timer is already reset when it runs.
        if (++actions == 3) {
            weak.lock()->halt();
        }
    });
    timer.reset();
    m_io.run();
    EXPECT_EQ(actions, 3);
    EXPECT_TRUE(weak.expired());
}

TEST_F(AsioTimerTest, HaltedTimerDoesNotArm)
{
    auto timer = std::make_shared<AsioTimer>(m_io);
    timer->setHalted();
    int actions = 0;
    timer->async_wait_times(Ticks(0), [&] { ++actions; });
    // Zero handlers ran, so the halted timer queued nothing at all, not even an aborted wait.
    EXPECT_EQ(m_io.run(), 0u);
    EXPECT_EQ(actions, 0);
}

TEST_F(AsioTimerTest, RepeatingNeedsASharedOwner)
{
    // A timer on the stack has no shared_ptr owner, so the repetition cannot take a share in it
    // and throws without leaving a wait behind.
    AsioTimer timer(m_io);
    EXPECT_THROW(timer.async_wait_times(Ticks(1), [] {}), std::bad_weak_ptr);
    EXPECT_EQ(m_io.run(), 0u);
}

// Both timers expire before the loop runs, so both successes are queued together, the stopper's
// first. Whatever the stopper does to the repeating timer must end it although its success is
// already on its way.
struct QueuedStopCase {
    std::string name;
    void (*stop)(AsioTimer&);
};

class AsioTimerQueuedStopTest : public ::testing::TestWithParam<QueuedStopCase> {};

TEST_P(AsioTimerQueuedStopTest, EndsARepetitionWhoseExpiryIsQueued)
{
    boost::asio::io_context io;
    auto repeating = std::make_shared<AsioTimer>(io);
    auto stopper = std::make_shared<AsioTimer>(io);
    int actions = 0;
    // An expiry 100 ticks in the past sorts before the repeating timer's, although the stopper's
    // wait is started second.
    stopper->expires_at(AsioClock::now() - Ticks(100));
    repeating->async_wait_times(Ticks(0), [&] { ++actions; });
    stopper->async_wait([&](const boost::system::error_code&) { GetParam().stop(*repeating); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Bounded, so a repetition that carried on would fail the check below instead of running
    // forever.
    io.run_for(std::chrono::milliseconds(50));
    EXPECT_EQ(actions, 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, AsioTimerQueuedStopTest,
                         ::testing::Values(QueuedStopCase{"Halt", [](AsioTimer& t) { t.halt(); }},
                                           QueuedStopCase{"Cancel", [](AsioTimer& t) { t.cancel(); }},
                                           QueuedStopCase{"Rearm",
                                                          [](AsioTimer& t) { t.expires_after(Ticks(61440)); }}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace kvproxy
