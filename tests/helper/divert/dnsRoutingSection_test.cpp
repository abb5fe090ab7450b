// The "dns" section of a versioned divert document written into real DNS and route tables; system
// route requests are recorded at the route adapter's target.
#include <gtest/gtest.h>

#include <utility>

#include "common/ip/IPv4Addr.h"
#include "divert/dnsManager.h"
#include "divert/dnsRoutingParser.h"
#include "divert/dnsRoutingSection.h"
#include "divert/routeManager.h"
#include "netconf/RouteAdapter.h"
#include "support/JsonDocument.h"

namespace kvproxy {
namespace {

// Keeps one kind per request and drops the address, so the length of the list is the number of
// system routes asked for.
class RecordingTarget : public RouteTarget {
public:
    void addRoute(uint8_t kind, const IP::RouteType&, int32_t) override { m_kinds.push_back(kind); }
    void addBlackRoute(const std::string&) override {}
    std::vector<uint8_t> m_kinds;
};

struct Tables {
    // The tables member is built from dns, routes and adapter, which works because they are
    // declared before it and members are initialised in declaration order. The parser writes
    // through it and the lookups read dns and routes directly, so both must reach the same
    // objects.
    explicit Tables(uint32_t mode = 0) : tables{dns, routes, adapter, mode} {}

    std::string request(const std::string& name)
    {
        bool usedDefault = false;
        // The default flag is dropped. No default is stored in these tests, so an empty answer
        // means that nothing was written for the name.
        return dns.lookUpDomain(name, true, usedDefault);
    }
    std::string response(const std::string& name)
    {
        bool usedDefault = false;
        return dns.lookUpDomain(name, false, usedDefault);
    }
    std::string route(const char* address) { return routes.lookUpRoute(IPv4::parseAddress(address)); }

    DnsManager dns;
    RouteManager routes{{}, [] { return 1000u; }};
    std::shared_ptr<RecordingTarget> target = std::make_shared<RecordingTarget>();
    RouteAdapter adapter{target, 5};
    DnsRoutingTables tables;
};

// Both arguments are the inside of a JSON array: pass records separated by commas, or an empty
// string for an empty array.
std::string document(const std::string& servers, const std::string& rules)
{
    return R"({"divert":{"apiVersion":"2","dns":{"servers":[)" + servers + R"(],"routing":{"rules":[)" + rules +
           "]}}}}";
}

TEST(DnsRoutingSection, ServerRecordsFillTheRequestSide)
{
    struct Case {
        const char* name;
        std::string servers;
        std::string expected; // request-side action of a.game.test
    };
    // A record needs a text outTag to count at all, and mOutTag can only replace it. With "local"
    // and "tunnel" the result is "tunnel", with "local" and the number 1 it stays "local", and
    // mOutTag alone writes nothing.
    const std::vector<Case> cases = {
        {"mOutTag without outTag is skipped", R"({"mOutTag":"tunnel","domains":["game.test"]})", ""},
        {"outTag of another type is skipped", R"({"outTag":7,"domains":["game.test"]})", ""},
        {"mOutTag replaces outTag", R"({"outTag":"local","mOutTag":"tunnel","domains":["game.test"]})", "tunnel"},
        {"mOutTag of another type is absent", R"({"outTag":"local","mOutTag":1,"domains":["game.test"]})", "local"},
        {"later record wins",
         R"({"outTag":"local","domains":["game.test"]},{"outTag":"tunnel","domains":["game.test"]})", "tunnel"},
        {"later record wins, reversed",
         R"({"outTag":"tunnel","domains":["game.test"]},{"outTag":"local","domains":["game.test"]})", "local"},
        {"server records ignore the rule key", R"({"outTag":"tunnel","domain":["game.test"]})", ""},
        {"non-text items are passed over", R"({"outTag":"block","domains":[1,null,"game.test"]})", "block"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Tables t;
        parseDnsConfig(kvtest::configDocument(document(test.servers, "")), t.tables);
        // The name asked for is a subdomain of the one listed, so the check goes through the
        // suffix walk as well as the write.
        EXPECT_EQ(t.request("a.game.test"), test.expected);
        EXPECT_EQ(t.response("a.game.test"), "") << "server records never touch the response side";
    }
}

TEST(DnsRoutingSection, RuleRecordsFillResponseSideAndAddresses)
{
    Tables t;
    parseDnsConfig(
        kvtest::configDocument("\xEF\xBB\xBF" +
                               document(R"({"outTag":"tunnel","domains":["srv.test"]})",
                                        R"({"outTag":"tunnel","domain":["game.test"],"domains":["ignored.test"]},
                                   {"outTag":"local","ip":["192.0.2.1","192.0.2.1"]},
                                   {"outTag":"tunnel","ip":["198.51.100.7","bad.address","198.51.100.7","203.0.113.0/24"]},
                                   {"outTag":"block","geosite":["ADS"],"geoip":["ZZ"]})")),
        t.tables);
    EXPECT_EQ(t.response("a.game.test"), "tunnel");
    EXPECT_EQ(t.request("a.game.test"), "");
    // Rule records read "domain" and ignore "domains", the reverse of server records.
    EXPECT_EQ(t.response("ignored.test"), "");
    EXPECT_EQ(t.request("srv.test"), "tunnel");
    EXPECT_EQ(t.route("192.0.2.1"), "local");
    // A text that does not parse is passed over; the rest of its list still applies.
    EXPECT_EQ(t.route("198.51.100.7"), "tunnel");
    EXPECT_EQ(t.route("203.0.113.9"), "tunnel");
    // "local" asks for no system route; every other listing of an address asks once.
    EXPECT_EQ(t.target->m_kinds, (std::vector<uint8_t>{1, 1, 1}));
}

TEST(DnsRoutingSection, ModeTenAsksForNoSystemRoutes)
{
    Tables t(kNoSystemRoutesMode);
    parseDnsConfig(kvtest::configDocument(document("", R"({"outTag":"tunnel","ip":["198.51.100.7"]})")), t.tables);
    // The mode holds back only the system request. The address still gets its action in the route
    // table.
    EXPECT_EQ(t.route("198.51.100.7"), "tunnel");
    EXPECT_TRUE(t.target->m_kinds.empty());
}

TEST(DnsRoutingParser, MalformedDocumentsGiveNothing)
{
    // The texts go wrong at successive depths: no JSON, a wrong root, a wrong section, wrong
    // containers, and finally proper arrays with items that are no objects. Each must give empty
    // lists rather than a partial result.
    for (const char* text : {"", "not json", "[]", R"({"divert":[]})", R"({"divert":{"dns":"x"}})",
                             R"({"divert":{"dns":{"servers":{},"routing":{"rules":7}}}})",
                             R"({"divert":{"dns":{"servers":[1,"x",[]],"routing":{"rules":[null]}}}})"}) {
        SCOPED_TRACE(text);
        const DnsRouting routing = parseDnsRouting(kvtest::configDocument(text));
        EXPECT_TRUE(routing.servers.empty());
        EXPECT_TRUE(routing.rules.empty());
    }
}

} // namespace
} // namespace kvproxy
