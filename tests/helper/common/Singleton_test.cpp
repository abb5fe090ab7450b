/*
 * Checks that a singleton is created once under concurrent first use, that a failed construction
 * can be retried, and that a reset leads to a new object. Every test uses its own type, hence its
 * own instance, so they do not disturb one another.
 */
#include "common/Singleton.h"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

// Atomic because constructors may run on any of the test's threads.
std::atomic<int> g_constructed{0};
std::atomic<int> g_failuresLeft{0};

struct Counted {
    Counted()
    {
        if (g_failuresLeft > 0) {
            --g_failuresLeft;
            throw std::runtime_error("not yet");
        }
        ++g_constructed;
    }
};

TEST(Singleton, ConcurrentFirstUseCreatesOneObject)
{
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one writes its own slot and the storage never moves.
    std::vector<Counted*> seen(16);
    for (size_t i = 0; i < seen.size(); ++i) {
        // The index is captured by value, since the loop goes on changing it while the thread
        // runs.
        threads.emplace_back([&, i] { seen[i] = Singleton<Counted>::instance(); });
    }
    // All threads must be joined before the slots are read, or the comparison would race with the
    // writes.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(g_constructed.load(), 1);
    for (Counted* p : seen) {
        EXPECT_EQ(p, seen[0]);
    }
}

struct Flaky {
    Flaky()
    {
        if (g_failuresLeft > 0) {
            --g_failuresLeft;
            throw std::runtime_error("not yet");
        }
    }
};

TEST(Singleton, ThrowingConstructorLeavesNothingAndRetries)
{
    // Exactly one failure: the first call throws and brings this back to 0, so the second call
    // constructs normally.
    g_failuresLeft = 1;
    EXPECT_THROW(Singleton<Flaky>::instance(), std::runtime_error);
    Flaky* made = Singleton<Flaky>::instance();
    EXPECT_NE(made, nullptr);
    EXPECT_EQ(Singleton<Flaky>::instance(), made);
}

TEST(Singleton, ResetGivesAFreshObject)
{
    struct Fresh {
        int value = 7;
    };
    Singleton<Fresh>::instance()->value = 9;
    Singleton<Fresh>::resetInstance();
    // The 9 written above went with the old object; 7 is the member's initial value.
    EXPECT_EQ(Singleton<Fresh>::instance()->value, 7);
}

} // namespace
} // namespace kvproxy
