/*
 * Checks how RouteManager chooses an action for an IPv4 address from the tun subnet, added
 * networks, DNS-learned entries, a GeoIP country and a default. Each test builds its own managers,
 * adds routes as text and asks lookUpRoute about addresses made by ip(). Time comes from the
 * fixture's m_now through the clock callback, so a test ages entries by assigning to it. Answers
 * are remembered per host, so the order of addRoute and lookUpRoute calls within a test matters.
 */
#include "divert/routeManager.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "common/ip/IPv4Addr.h"
#include "support/Command.h"
#include "support/LogCapture.h"
#include "support/TestPaths.h"

namespace kvproxy {
namespace {

uint32_t ip(const char* text)
{
    return IPv4::parseAddress(text);
}

class RouteManagerTest : public ::testing::Test {
protected:
    uint32_t m_now = 1000000;
    RouteManager::Clock clock()
    {
        // The lambda reads m_now at each call, so a manager that already exists sees later
        // assignments. It holds the fixture's pointer and must not outlive it.
        return [this] { return m_now; };
    }
};

TEST_F(RouteManagerTest, FreshManagerKnowsOnlyTheTunSubnet)
{
    struct Case {
        const char* name;
        RouteManager::TunSubnet subnet; // network byte order
        const char* inside;
        const char* outside;
    };
    const Case cases[] = {
        {"not configured", {}, "10.10.10.77", "10.10.11.1"},
        {"gateway without mask", {htonl(ip("10.20.0.1")), 0}, "10.10.10.77", "10.20.0.2"},
        {"configured", {htonl(ip("10.20.0.1")), htonl(ip("255.255.0.0"))}, "10.20.3.4", "10.10.10.77"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RouteManager routes(c.subnet, clock());
        EXPECT_EQ(routes.lookUpRoute(ip(c.inside)), "tunnel");
        EXPECT_EQ(routes.lookUpRoute(ip(c.outside)), "");
    }
}

TEST_F(RouteManagerTest, LongestPrefixAndNetworksSharingAValue)
{
    RouteManager routes({}, clock());
    routes.setDefaultAction("default");
    routes.addRoute("10.1.0.0/16", "local");
    routes.addRoute("10.1.2.0/24", "tunnel");
    routes.addRoute("10.0.0.0/8", "wide");
    // Same network value as the /8, longer mask: both stand.
    routes.addRoute("10.0.0.0/16", "narrow");
    struct Case {
        const char* address;
        const char* action;
    };
    for (const Case& c : {Case{"10.1.2.9", "tunnel"}, Case{"10.1.3.9", "local"}, Case{"10.2.0.1", "wide"},
                          Case{"10.0.3.3", "narrow"}, Case{"10.200.0.1", "wide"}, Case{"11.0.0.1", "default"}}) {
        EXPECT_EQ(routes.lookUpRoute(ip(c.address)), c.action) << c.address;
    }
}

TEST_F(RouteManagerTest, RouteTextForms)
{
    struct Case {
        const char* text;
        const char* probe;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"1.2.3.4", "1.2.3.4", "x"},
        {"1.2.3.4/abc", "1.2.3.4", "x"},
        {"1.2.3.4/abc", "1.2.3.5", ""},
        {"1.2.3.4 / 24", "1.2.3.99", "x"},
        {"1.2.3.0:255.255.255.0", "1.2.3.9", "x"},
        {"1.2.3.0/24", "1.2.3.9", "x"},
        {"0.0.0.0/0", "8.8.8.8", ""},
        {"10.0.0.0/0", "10.0.0.1", ""},
        {"1.2.3.0/33", "1.2.3.0", ""},
        {"1.2.3.0/64", "1.2.3.0", ""},
    };
    for (const Case& c : cases) {
        // A new manager for each case keeps routes and remembered answers from leaking into the
        // next one.
        RouteManager routes({}, clock());
        routes.addRoute(c.text, "x");
        EXPECT_EQ(routes.lookUpRoute(ip(c.probe)), c.expected) << c.text << " ? " << c.probe;
    }
    // Texts that are no route are refused with their reason; nothing is thrown.
    RouteManager routes({}, clock());
    std::string reason;
    EXPECT_FALSE(routes.addRoute("not.an.address", "x", &reason));
    EXPECT_NE(reason.find("error parsing IPv4 address 'not.an.address'"), std::string::npos) << reason;
    EXPECT_FALSE(routes.addRoute(" / ", "x", &reason));
    EXPECT_FALSE(routes.addRoute("1.2.3.0/33", "x", &reason));
    EXPECT_NE(reason.find("prefix length above 32"), std::string::npos) << reason;
    EXPECT_TRUE(routes.addRoute("1.2.3.0/24", "x", &reason));
}

TEST_F(RouteManagerTest, AnswersAreRememberedPerHost)
{
    RouteManager routes({}, clock());
    routes.addRoute("10.1.2.0/24", "tunnel");
    EXPECT_EQ(routes.lookUpRoute(ip("10.1.2.9")), "tunnel");
    routes.addRoute("10.1.2.0/24", "local");
    EXPECT_EQ(routes.lookUpRoute(ip("10.1.2.9")), "tunnel");
    EXPECT_EQ(routes.lookUpRoute(ip("10.1.2.10")), "local");
    routes.clear();
    EXPECT_EQ(routes.lookUpRoute(ip("10.1.2.9")), "");
}

TEST_F(RouteManagerTest, DnsLearnedEntriesComeFirstAndAreSweptWhenOld)
{
    RouteManager routes({}, clock());
    routes.addRoute("10.9.9.9", "local");
    routes.addDnsRoute(ip("10.9.9.9"), "tunnel");
    EXPECT_EQ(routes.lookUpRoute(ip("10.9.9.9")), "tunnel");
    // An empty action learned from DNS does not end the search; the /24 still gets to answer.
    routes.addDnsRoute(ip("10.9.9.8"), "");
    routes.addRoute("10.9.9.0/24", "net");
    EXPECT_EQ(routes.lookUpRoute(ip("10.9.9.8")), "net");

    RouteManager sweep({}, clock());
    // The first ten entries are stamped one second before the other 2990, so at 1000601 the two
    // groups fall on either side of the age limit.
    for (uint32_t i = 0; i < 3000; ++i) {
        m_now = 1000000 + (i < 10 ? 0 : 1);
        sweep.addDnsRoute(0x0B000000 + i, "tunnel");
    }
    m_now = 1000000 + 601;
    sweep.addDnsRoute(0x0C000000, "tunnel"); // 3000 entries before it: no sweep
    EXPECT_EQ(sweep.dnsCacheSize(), 3001u);
    sweep.addDnsRoute(0x0C000001, "tunnel"); // drops the ten entries 601 s old, keeps those 600 s old
    // The sweep runs inside addDnsRoute before the new entry counts: 3001 present, ten dropped,
    // one added, 2992 left.
    EXPECT_EQ(sweep.dnsCacheSize(), 3001u - 10u + 1u);
}

TEST_F(RouteManagerTest, GeoipStep)
{
    // The process id in the name keeps test processes running side by side from overwriting each
    // other's database.
    const std::string file =
        (std::filesystem::temp_directory_path() / ("kv-route-geoip-" + std::to_string(::getpid()) + ".mmdb")).string();
    kvtest::runOrFail({"perl", std::string(kvtest::testSourceDir()) + "/helper/dispatcher/router/make_geoip_fixture.pl",
                       file, "1.2.3.0/24=XX", "5.6.0.0/16=US"});
    RouteManager routes({}, clock());
    routes.setDefaultAction("default");
    routes.addGeoipRoute("XX", "block");
    routes.openMmdb(file);
    EXPECT_EQ(routes.lookUpRoute(ip("1.2.3.4")), "block");
    EXPECT_EQ(routes.lookUpRoute(ip("5.6.7.8")), "default");
    EXPECT_EQ(routes.lookUpRoute(ip("9.9.9.9")), "default");
    std::filesystem::remove(file);

    kvtest::LogCapture log(FarloLog::Debug);
    RouteManager missing({}, clock());
    missing.setDefaultAction("default");
    // A database that cannot be opened must not break lookups: they go on to the default action
    // and the log tells why.
    missing.openMmdb("/nonexistent/geoip.mmdb");
    EXPECT_EQ(missing.lookUpRoute(ip("1.2.3.4")), "default");
    EXPECT_TRUE(log.contains("mmdb is not open."));
}

} // namespace
} // namespace kvproxy
