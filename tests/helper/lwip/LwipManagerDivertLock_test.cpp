// The named DNS requests reach the gateway from threads other than the engine's while the engine
// thread installs a new divert document and with it a new dispatcher: each request must see one
// whole dispatcher, the old or the new, never one being replaced (the thread sanitizer build
// reports the race if the replacement is not guarded).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "lwip/LwipManager.h"

namespace kvtest {
namespace {

// A divert document whose dispatcher blocks the name `denied`.
std::string divertDenying(const std::string& denied)
{
    return R"({"divert":{"defaultRoutingHandler":"tunnel","defaultDnsHandler":"local","defaultDomainHandler":"tunnel",)"
           R"("dispatcher":{"outbounds":[{"tag":"direct","handler":"local"},{"tag":"deny","handler":"block"}],)"
           R"("routing":{"rules":[{"outboundTag":"deny","domains":["full:)" +
           denied + R"("]}]}}}})";
}

TEST(GatewayDivertLock, DnsRequestsOfAnotherThreadSeeOneWholeDispatcher)
{
    auto io = std::make_shared<boost::asio::io_context>();
    auto manager = std::make_shared<kvproxy::LwipManager>(io, 0);
    const std::string blocking = divertDenying("ads.example.com");
    const std::string other = divertDenying("other.example.com");
    ASSERT_TRUE(manager->setDivertFilter(blocking));
    const std::string name = "ads.example.com";
    ASSERT_EQ(manager->dnsRequestDispatch(name, nullptr), "block");

    std::atomic<bool> done{false};
    std::set<std::string> answers;
    int asked = 0;
    std::thread requests([&] {
        while (!done.load() || asked < 100) {
            const void* domain = &name;
            answers.insert(manager->dnsRequestDispatch(const_cast<void*>(domain)));
            manager->dnsResponseDispatch(const_cast<void*>(domain));
            ++asked;
        }
    });
    for (int round = 0; round < 60; ++round) {
        manager->setDivertFilter(round % 2 == 0 ? other : blocking);
    }
    done = true;
    requests.join();
    EXPECT_GE(asked, 100);
    // Each request saw one of the two dispatchers: blocked, or sent to the document's DNS handler.
    for (const std::string& answer : answers) {
        EXPECT_TRUE(answer == "block" || answer == "local" || answer == "tunnel") << answer;
    }
    manager->deinitial();
}

} // namespace
} // namespace kvtest
