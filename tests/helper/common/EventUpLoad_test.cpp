/*
 * Drives an event relay through its two callbacks, one for plain events and one for events with a
 * detail code and text. Callbacks append what they receive to a local list or bump a counter, and
 * the tests compare that with what was raised before, during and after installation. An event
 * raised while no callback is installed is dropped, not queued.
 */
#include "common/EventUpLoad.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

TEST(EventUpLoad, EventsReachTheInstalledCallbacksOnlyWhileInstalled)
{
    EventUpLoad events;
    std::vector<std::string> seen;
    events.upload(0, "REPORT_MAC_SHARE_START", "{}"); // nothing installed: lost
    events.setCallbacks(
        [&](uint32_t code, const std::string& name, const std::string& message) {
            seen.push_back(std::to_string(code) + " " + name + " " + message);
        },
        [&](uint32_t code, const std::string& name, int detail, const std::string& detailText,
            const std::string& message) {
            seen.push_back(std::to_string(code) + " " + name + " " + std::to_string(detail) + " " + detailText + " " +
                           message);
        });
    events.upload(0, "REPORT_USE_TLS", "tls");
    events.uploadDetailed(103007, "AUTH_FAILED", -1, "d", "");
    events.clearCallbacks();
    events.upload(0, "GAME_START_EVENT", "after");
    EXPECT_EQ(seen, (std::vector<std::string>{"0 REPORT_USE_TLS tls", "103007 AUTH_FAILED -1 d "}));
}

// A callback may raise further events and even remove the callbacks while it runs.
TEST(EventUpLoad, CallbacksMayReenter)
{
    EventUpLoad events;
    int calls = 0;
    events.setCallbacks(
        [&](uint32_t code, const std::string& name, const std::string&) {
            ++calls;
            if (name == "first") {
                // The nested upload runs this same callback again before it returns, so the count
                // goes from 1 to 2. After clearCallbacks the "third" upload finds nothing
                // installed, which is why the total stays at 2.
                events.upload(code, "second", "");
                events.clearCallbacks();
                events.upload(code, "third", "");
            }
        },
        nullptr);
    events.upload(0, "first", "");
    EXPECT_EQ(calls, 2);
    events.uploadDetailed(0, "detailed", 0, "", ""); // no detailed callback: nothing
}

TEST(EventUpLoad, RaisingFromManyThreadsWhileCallbacksChange)
{
    EventUpLoad events;
    // Atomic because the four raisers may run the callback at the same time.
    std::atomic<int> calls{0};
    std::vector<std::thread> raisers;
    for (int t = 0; t < 4; ++t) {
        raisers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                events.upload(0, "SESSION_SPEED", "{}");
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        events.setCallbacks([&](uint32_t, const std::string&, const std::string&) { ++calls; }, nullptr);
        events.clearCallbacks();
    }
    for (auto& raiser : raisers) {
        raiser.join();
    }
    // How many of the 8,000 events meet an installed callback depends on timing, so the count is
    // reported, not checked.
    SUCCEED() << calls.load() << " events delivered";
}

} // namespace
} // namespace kvproxy
