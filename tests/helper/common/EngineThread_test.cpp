/*
 * Checks the guard that ties engine code to one thread: while a binding exists, onEngineThread()
 * holds on the binding thread alone, and with none it holds on every thread. Bindings nest, and
 * the outermost one decides when the tie ends. The death tests cover calls and bindings from a
 * second thread.
 */
#include "common/EngineThread.h"

#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

// What onEngineThread() answers on a thread of its own.
bool onEngineThreadElsewhere()
{
    bool answer = false;
    // join() finishes the write to answer before it is read, so a plain bool is enough.
    std::thread([&] { answer = onEngineThread(); }).join();
    return answer;
}

TEST(EngineThread, OnlyTheBoundThreadPassesWhileBound)
{
    struct Case {
        const char* name;
        int bindings; // nested bindings held by this thread; 0: none
        bool here;
        bool elsewhere;
    };
    const Case cases[] = {
        {"nothing bound: every thread passes", 0, true, true},
        {"bound: only this thread", 1, true, false},
        {"bound twice: still only this thread", 2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Optionals let the test end the bindings one by one, inner first. Resetting an empty one
        // does nothing, so all rows share the same steps.
        std::optional<EngineThreadBinding> outer;
        std::optional<EngineThreadBinding> inner;
        if (c.bindings >= 1) {
            outer.emplace();
        }
        if (c.bindings >= 2) {
            inner.emplace();
        }
        EXPECT_EQ(onEngineThread(), c.here);
        EXPECT_EQ(onEngineThreadElsewhere(), c.elsewhere);
        inner.reset();
        EXPECT_EQ(onEngineThreadElsewhere(), c.elsewhere) << "an inner binding's end keeps the outer one";
        outer.reset();
        EXPECT_TRUE(onEngineThreadElsewhere()) << "the binding ends with the outermost one";
    }
}

#ifndef NDEBUG
TEST(EngineThreadDeathTest, OffThreadCallsAbortWhileBound)
{
    // Starts the child process afresh instead of just forking, which suits statements that create
    // threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void()> offThread;
        const char* message;
    };
    const Case cases[] = {
        {"engine code called from another thread", [] { assertEngineThread("DnsManager::lookUpDomain"); },
         "DnsManager::lookUpDomain called off the engine thread"},
        {"a second engine thread", [] { EngineThreadBinding second; }, "a second thread binds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The binding is made inside the statement, so it exists in the child process and the
        // test's own thread stays unbound.
        EXPECT_DEATH(
            {
                EngineThreadBinding engine;
                std::thread(c.offThread).join();
            },
            c.message);
    }
}
#endif

} // namespace
} // namespace kvproxy
