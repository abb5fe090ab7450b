#include "lwip/StackPort.h"

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "common/EngineThread.h"
#include "lwip/ip.h"
#include "lwip/timeouts.h"

namespace kvproxy {
namespace {

#ifndef NDEBUG
// Once wired, the stack's entry points refuse callers other than the engine thread.
TEST(StackPortDeathTest, StackEntriesCheckTheEngineThread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    wireStackPort();
    struct Case {
        const char* name;
        std::function<void()> enter; // harmless on an empty stack
    };
    const Case cases[] = {
        {"packet input", [] { (void)ip_input(nullptr, nullptr); }},
        {"timers", [] { sys_check_timeouts(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                EngineThreadBinding engine;
                std::thread(c.enter).join();
            },
            "stack called off its thread");
        EngineThreadBinding engine;
        c.enter(); // the engine thread itself passes
    }
}
#endif

} // namespace
} // namespace kvproxy
