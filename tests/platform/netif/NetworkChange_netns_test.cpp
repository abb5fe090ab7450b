// The network-change notifier against the kernel's own notifications, in namespaces the test
// makes: a default route coming and going changes what it reports.
#include "platform/netif/NetworkChange.h"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/netif/SystemNetwork.h"
#include "support/Eventually.h"
#include "support/NetNamespace.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(NetworkChangeNetns, ReportsWhenTheDefaultRouteComesAndGoes)
{
    KV_REQUIRE_NETNS();
    kvtest::NetNamespace machine("nchg");
    kvtest::NetNamespace router("nchgr");
    kvtest::VethPair link(machine, "10.77.0.2/24", router, "10.77.0.1/24");

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> statuses;
    // Declared after the mutex, condition and list its callback uses, so it is destroyed before
    // them.
    NetworkChangeNotifier notifier;
    // Started inside the namespace because a socket belongs to the network namespace its thread
    // was in when it was made.
    machine.runInside([&] {
        // The link already has an address and its subnet route, yet without a default route the
        // status is 0.
        EXPECT_EQ(reachabilityStatus(), 0);
        std::string error;
        ASSERT_TRUE(notifier.start(
            [&](int status) {
                std::lock_guard<std::mutex> lock(mutex);
                statuses.push_back(status);
                changed.notify_all();
            },
            error))
            << error;
    });
    auto waitFor = [&](size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate looks at the stored count, so a status that arrived before the wait began
        // still counts. False means the time ran out.
        return changed.wait_for(lock, kvtest::kLoadedWait, [&] { return statuses.size() >= count; });
    };

    machine.execOrFail({"ip", "route", "add", "default", "via", "10.77.0.1"});
    // Waits for the first report before deleting the route, so the two changes cannot merge into
    // one.
    ASSERT_TRUE(waitFor(1));
    machine.execOrFail({"ip", "route", "del", "default"});
    ASSERT_TRUE(waitFor(2));
    // The list is read below without the lock, which relies on no callback running once stop() has
    // returned.
    notifier.stop();
    // A veth link is no mobile link: reachable means 2.
    EXPECT_EQ(statuses, (std::vector<int>{2, 0}));

    machine.runInside([&] {
        // With the default route gone there is no primary interface, although the link keeps its
        // address.
        EXPECT_EQ(primaryInterfaceName(), "");
        auto addresses = interfaceAddresses();
        ASSERT_TRUE(addresses);
        EXPECT_EQ(addresses->at(link.nameA() + "/ipv4"), "10.77.0.2");
    });
}

} // namespace
} // namespace platform
