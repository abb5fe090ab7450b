/*
 * Drives the domain override object from configuration text or reported hosts entries to the
 * finished address lookups. A queued domain is resolved on the object's own thread through a fake
 * resolver, and the result is posted to an io_context that the test polls by hand. Lookups
 * therefore change only when the test runs the loop, which lets it tell a resolved result from an
 * applied one. Stopping joins the resolver thread, so call counts read after it are final.
 */
#include "host/domainsModify.h"

#include <atomic>
#include <map>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "common/EngineThread.h"
#include "support/Eventually.h"
#include "support/JsonDocument.h"
#include "support/LogCapture.h"

namespace kvproxy {
namespace {

using namespace std::chrono_literals;
using kvtest::eventually;

// A resolver answering from a table, counting its calls; never the machine's resolver.
struct FakeResolver {
    std::map<std::string, std::vector<std::string>> answers;
    // Shared with the functions handed out, so the test can read the count while the object under
    // test owns its copy. Atomic because the increment happens on the resolver thread.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

    DomainsModify::Resolver function() const
    {
        // The table is copied here, so answers must be filled in before make is called; later
        // additions are not seen. The copy also leaves the resolver thread with nothing to share
        // with the test but the counter.
        auto table = answers;
        auto counter = calls;
        return [table, counter](const std::string& name) {
            ++*counter;
            auto it = table.find(name);
            // An empty list stands for a failed resolution.
            return it == table.end() ? std::vector<std::string>() : it->second;
        };
    }
};

// A "dnsCache" list of `count` domains "<prefix>N.test", each at local address 127.<localNet>.0.N,
// entered into the fake resolver as resolving to 10.<localNet>.0.N.
std::string dnsCacheText(FakeResolver& resolver, const std::string& prefix, int count, int localNet)
{
    std::string text = R"({"dnsCache":[)";
    for (int i = 0; i < count; ++i) {
        std::string name = prefix + std::to_string(i) + ".test";
        std::string suffix = std::to_string(localNet) + ".0." + std::to_string(i);
        resolver.answers[name] = {"10." + suffix};
        text += (i ? "," : "") + std::string(R"({"domainName":")") + name + R"(","localIp":["127.)" + suffix + R"("]})";
    }
    return text + "]}";
}

// The test's thread is the engine thread: it runs the event loop to which the resolver thread
// posts its results, and every call of the object's engine side is checked to come from it.
class DomainsModifyTest : public ::testing::Test {
protected:
    std::shared_ptr<DomainsModify> make(std::chrono::milliseconds interval = 1ms, bool hostMonitor = false)
    {
        DomainsModify::Settings settings;
        settings.hostMonitor = hostMonitor;
        settings.resolver = m_resolver.function();
        settings.wakeInterval = interval;
        return std::make_shared<DomainsModify>(m_io, std::move(settings));
    }

    // Runs what was posted to the engine thread until the condition holds.
    template <typename Predicate> bool landed(Predicate done)
    {
        // poll runs the ready handlers on this thread and returns without blocking, so the
        // condition is tested between batches of results and never alongside one.
        return eventually([&] {
            m_io->poll();
            return done();
        });
    }

    EngineThreadBinding m_engineThread;
    std::shared_ptr<boost::asio::io_context> m_io = std::make_shared<boost::asio::io_context>();
    // Without this guard a poll that finds no work would stop the context, and later polls would
    // run nothing until a restart.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work{m_io->get_executor()};
    FakeResolver m_resolver;
};

TEST_F(DomainsModifyTest, DnsCacheEntriesMapToLastResolvedAddress)
{
    struct Case {
        const char* name;
        std::string text;
        std::map<std::string, std::string> localToTunnel; // "" = stays unmapped
        std::map<std::string, std::string> tunnelToDomain;
        // Counts resolver calls, one for each accepted element however many local addresses it
        // has.
        int resolutions;
    };
    m_resolver.answers = {{"d.test", {"10.0.0.1", "10.0.0.2"}}, {"e.test", {"10.0.0.9"}}};
    const std::vector<Case> cases = {
        {"two local addresses",
         R"({"dnsCache":[{"domainName":"d.test","localIp":["127.1.1.1","127.1.1.2"]}]})",
         {{"127.1.1.1", "10.0.0.2"}, {"127.1.1.2", "10.0.0.2"}},
         {{"10.0.0.2", "d.test"}, {"10.0.0.1", ""}},
         1},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         R"({"dnsCache":[{"domainName":"e.test","localIp":["127.1.1.3"]}]})",
         {{"127.1.1.3", "10.0.0.9"}},
         {{"10.0.0.9", "e.test"}},
         1},
        {"second element replaces first",
         R"({"dnsCache":[{"domainName":"d.test","localIp":["127.1.1.1"]},{"domainName":"d.test","localIp":["127.1.1.4"]}]})",
         {{"127.1.1.4", "10.0.0.2"}, {"127.1.1.1", ""}},
         {{"10.0.0.2", "d.test"}},
         2},
        {"malformed elements skipped",
         R"({"dnsCache":[{"domainName":"d.test","localIp":"127.1.1.1"},{"domainName":5,"localIp":["127.1.1.2"]},)"
         R"({"domainName":"e.test","localIp":["127.1.1.5",7]}]})",
         {{"127.1.1.5", "10.0.0.9"}, {"127.1.1.1", ""}, {"127.1.1.2", ""}},
         {{"10.0.0.9", "e.test"}},
         1},
        {"no list", R"({"dnsCache":{}})", {}, {}, 0},
        {"not JSON", "{dnsCache", {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *m_resolver.calls = 0;
        auto modify = make();
        modify->init([](const std::string&) { return std::string("tunnel"); }, kvtest::configDocument(c.text));
        // The counter rises inside the resolver call, before the result is posted, so reaching the
        // expected count does not yet mean that the overrides are in place; the loop below waits
        // for those.
        ASSERT_TRUE(eventually([&] { return *m_resolver.calls == c.resolutions; }));
        for (const auto& entry : c.localToTunnel) {
            if (!entry.second.empty()) {
                ASSERT_TRUE(landed([&] { return modify->lookUpByLocalIp(entry.first) == entry.second; }))
                    << entry.first;
            }
        }
        modify->stop();
        // stop leaves this map filled, so it can be read once no more results can be produced.
        for (const auto& [tunnel, domain] : c.tunnelToDomain) {
            EXPECT_EQ(modify->lookUpByIp(tunnel), domain) << tunnel;
        }
        for (const auto& entry : c.localToTunnel) {
            EXPECT_EQ(modify->lookUpByLocalIp(entry.first), "") << "stop empties the overrides";
        }
        EXPECT_EQ(*m_resolver.calls, c.resolutions);
    }
}

TEST_F(DomainsModifyTest, FullQueueDropsTheExtraDomain)
{
    // Indexes run from 0 to 100: n99.test takes the hundredth and last place in the queue, and
    // n100.test finds it full.
    const std::string text = dnsCacheText(m_resolver, "n", 101, 2);
    kvtest::LogCapture log;
    auto modify = make();
    modify->init(nullptr, kvtest::configDocument(text));
    EXPECT_TRUE(log.contains("domainModify dns out of size."));
    ASSERT_TRUE(landed([&] { return modify->lookUpByLocalIp("127.2.0.99") == "10.2.0.99"; }));
    EXPECT_EQ(modify->lookUpByLocalIp("127.2.0.100"), "") << "the 101st domain is never resolved";
    modify->stop();
    EXPECT_EQ(*m_resolver.calls, 100);
}

TEST_F(DomainsModifyTest, UnresolvedDomainIsLoggedAndNotRetried)
{
    // Has to exist before init, since the failure is logged from the resolver thread at a moment
    // the test does not control.
    kvtest::LogCapture log;
    auto modify = make();
    modify->init(nullptr,
                 kvtest::configDocument(R"({"dnsCache":[{"domainName":"none.test","localIp":["127.3.0.1"]}]})"));
    ASSERT_TRUE(
        eventually([&] { return log.contains("resolve domain name failed, without resolved ip,dns:none.test"); }));
    std::this_thread::sleep_for(20ms); // several more wake intervals
    modify->stop();
    EXPECT_EQ(*m_resolver.calls, 1);
    EXPECT_EQ(modify->lookUpByLocalIp("127.3.0.1"), "");
}

// The resolver thread must not wait out its whole interval when stopped, neither through stop
// nor through the last reference going away without stop.
TEST_F(DomainsModifyTest, StopAndDestructionWakeAndJoinTheResolver)
{
    m_resolver.answers = {{"d.test", {"10.0.0.1"}}};
    const std::string text = R"({"dnsCache":[{"domainName":"d.test","localIp":["127.1.1.1"]}]})";
    for (bool viaStop : {true, false}) {
        // With a day between wake-ups, the thread can end in time only if it is woken. The domain
        // is still queued at that point, which is why no resolver call is expected in either
        // round.
        auto modify = make(24h);
        modify->init(nullptr, kvtest::configDocument(text));
        // In the second round stop is skipped, so the reset below drops the last reference and
        // leaves the join to the destructor.
        if (viaStop) {
            modify->stop();
            EXPECT_EQ(modify->lookUpByLocalIp("127.1.1.1"), "");
        }
        modify.reset(); // would hang a day, or terminate on a joinable thread, if not mended
        EXPECT_EQ(*m_resolver.calls, 0) << "queued domains are dropped on stop";
    }
}

// A result resolved before stop but arriving on the engine thread after it must not bring back
// an override (stop leaves the tunnel-to-domain map, so a late write would show there).
TEST_F(DomainsModifyTest, ResultArrivingAfterStopIsDropped)
{
    m_resolver.answers = {{"d.test", {"10.0.0.1"}}};
    auto modify = make();
    modify->init(nullptr, kvtest::configDocument(R"({"dnsCache":[{"domainName":"d.test","localIp":["127.1.1.1"]}]})"));
    // Waits without polling, unlike landed, so that the posted result stays pending in m_io until
    // after stop.
    ASSERT_TRUE(eventually([&] { return *m_resolver.calls == 1; }));
    modify->stop(); // joins: the result has been posted, not yet applied
    m_io->poll();
    EXPECT_EQ(modify->lookUpByIp("10.0.0.1"), "");
    EXPECT_EQ(modify->lookUpByLocalIp("127.1.1.1"), "");
}

// Lookups on the engine thread while the resolver thread and a monitor's thread deliver writes.
TEST_F(DomainsModifyTest, ConcurrentLookupsAndWrites)
{
    const std::string text = dnsCacheText(m_resolver, "c", 50, 4);
    auto modify = make();
    modify->init([](const std::string&) { return std::string("tunnel"); }, kvtest::configDocument(text));
    // This callback may be called from a foreign thread, whereas onHostsChanged belongs to the
    // engine thread.
    HostMonitorBase::Callback report = modify->hostsChangedPoster();
    std::thread monitor([&] {
        for (int i = 0; i < 50; ++i) {
            std::map<std::string, std::string> entries = {
                {"127.5.0." + std::to_string(i), "c" + std::to_string(i) + ".test"}};
            report(entries);
        }
    });
    ASSERT_TRUE(landed([&] {
        for (int i = 0; i < 50; ++i) {
            modify->lookUpByIp("10.4.0." + std::to_string(i));
        }
        return modify->lookUpByLocalIp("127.4.0.49") == "10.4.0.49";
    }));
    // The thread borrows report by reference, so it has to finish before that goes out of scope.
    monitor.join();
    modify->stop();
}

TEST_F(DomainsModifyTest, ReportedHostsEntries)
{
    m_resolver.answers = {{"h.test", {"10.3.0.1"}}};
    auto modify = make();
    // The returned word decides whether a domain is queued: "local" keeps l.test out, while
    // "tunnel" lets h.test through. The tests that pass a null function show that domains are
    // queued then too.
    modify->init([](const std::string& domain) { return std::string(domain == "l.test" ? "local" : "tunnel"); },
                 kvtest::configDocument("{}"));
    std::map<std::string, std::string> entries = {{"127.6.0.1", "h.test"}, {"127.6.0.9", "l.test"}};
    modify->onHostsChanged(entries);
    ASSERT_TRUE(landed([&] { return modify->lookUpByLocalIp("127.6.0.1") == "10.3.0.1"; }));
    EXPECT_EQ(*m_resolver.calls, 1) << "the \"local\" domain is not queued";

    std::map<std::string, std::string> moved = {{"127.6.0.2", "h.test"}};
    modify->onHostsChanged(moved);
    // No polling is needed here: the tunnel address of h.test is already known, so the override is
    // written within the onHostsChanged call.
    EXPECT_EQ(modify->lookUpByLocalIp("127.6.0.2"), "10.3.0.1") << "new local address takes the tunnel address";
    modify->stop();
    EXPECT_EQ(*m_resolver.calls, 1) << "a moved domain is not resolved again";
}

TEST_F(DomainsModifyTest, HostMonitorFollowsTheSwitch)
{
    for (bool enabled : {false, true}) {
        auto modify = make(1ms, enabled);
        modify->init(nullptr, kvtest::configDocument("{}"));
        // init starts the monitor only when the setting is on, and after stop it reads as not
        // started in both rounds.
        EXPECT_EQ(modify->hostMonitorStarted(), enabled);
        modify->stop();
        EXPECT_FALSE(modify->hostMonitorStarted());
    }
}

} // namespace
} // namespace kvproxy
