/*
 * Runs divert documents through the reader of name lists and routes, and compares what arrives at
 * a recording sink and a recording route target. Names under domain_name_parse go to the request
 * side, those under domain_name_data to the response side, and route lists to the address map and,
 * depending on action and mode, to system route requests. Further tests cover a write that throws
 * halfway through a list and the choice of default actions.
 */
#include "divert/domainNameLists.h"

#include <map>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "support/JsonDocument.h"
#include "support/LogCapture.h"

namespace kvproxy {
namespace {

struct RecordingSink : DomainNameListSink {
    std::map<std::string, std::string> request;
    std::map<std::string, std::string> response;
    std::map<std::string, std::string> addresses;
    int domainWrites = 0;
    int ipVectors = 0;
    std::string failOn; // a name whose write fails with a resource error

    void setDomainAction(const std::string& name, const std::string& action, bool isRequest) override
    {
        // The throw comes before the count and the map are touched, so a failed name leaves no
        // trace in the sink.
        if (name == failOn) {
            throw std::bad_alloc();
        }
        ++domainWrites;
        (isRequest ? request : response)[name] = action;
    }
    void setIpVector(const std::string& action, const std::set<std::string>& set) override
    {
        ++ipVectors;
        // An address listed again under another action takes the later one.
        for (const std::string& address : set) {
            addresses[address] = action;
        }
    }
};

struct RecordingRoutes : RouteTarget {
    std::vector<std::string> routes;
    void addRoute(uint8_t kind, const IP::RouteType& route, int32_t) override
    {
        routes.push_back(std::to_string(kind) + " " + route.address.toString() + "/" +
                         std::to_string(route.prefixLength));
    }
    void addBlackRoute(const std::string&) override {}
};

// Each argument is a complete JSON value, brackets included, which lets a case put a value of the
// wrong type in place of a list.
std::string document(const std::string& parse, const std::string& data, const std::string& route)
{
    return R"({"divert":{"domain_name":{"domain_name_parse":)" + parse + R"(,"domain_name_data":)" + data +
           R"(},"route":)" + route + "}}";
}

TEST(DomainNameListsTest, ListsFillTheirSides)
{
    struct Case {
        const char* name;
        std::string text;
        uint32_t mode;
        std::map<std::string, std::string> request;
        std::map<std::string, std::string> response;
        std::map<std::string, std::string> addresses;
        std::vector<std::string> routes;
        // Counts writes that the maps hide, since writing the same name and action again leaves a
        // map unchanged.
        int domainWrites;
    };
    // Lists of the same action are joined, and the joined set is applied once for each object that
    // holds the action. Two "tunnel" objects with one name each thus make 2 x 2 = 4 writes, and
    // two such routes make four requests. In the case with 5 writes, the set {n.test, m.test} is
    // applied twice and "local" once in between, so n.test ends as "tunnel".
    const std::vector<Case> cases = {
        {"request and response sides",
         document(R"([{"tunnel":["n.test"]}])", R"([{"local":["n.test"]}])", "[]"),
         0,
         {{"n.test", "tunnel"}},
         {{"n.test", "local"}},
         {},
         {},
         2},
        {"same action in two objects applied twice",
         document(R"([{"tunnel":["a.test"]},{"tunnel":["b.test"]}])", "[]", "[]"),
         0,
         {{"a.test", "tunnel"}, {"b.test", "tunnel"}},
         {},
         {},
         {},
         4},
        {"last occurrence wins",
         document(R"([{"tunnel":["n.test"]},{"local":["n.test"]},{"tunnel":["m.test"]}])", "[]", "[]"),
         0,
         {{"n.test", "tunnel"}, {"m.test", "tunnel"}},
         {},
         {},
         {},
         5},
        {"non-text items and members skipped",
         document(R"([{"default":"local","tunnel":[1,"a.test",{}]},{},7])", R"({"tunnel":["x"]})", "[]"),
         0,
         {{"a.test", "tunnel"}},
         {},
         {},
         {},
         1},
        {"local route asks for no system route",
         document("[]", "[]", R"([{"local":["192.0.2.1"],"default":"tunnel","tuple":[{"a":1}]}])"),
         0,
         {},
         {},
         {{"192.0.2.1", "local"}},
         {},
         0},
        {"tunnel routes asked per occurrence",
         document("[]", "[]", R"([{"tunnel":["192.0.2.1"]},{"tunnel":["198.51.100.0/24"]}])"),
         0,
         {},
         {},
         {{"192.0.2.1", "tunnel"}, {"198.51.100.0/24", "tunnel"}},
         {"1 192.0.2.1/32", "1 198.51.100.0/24", "1 192.0.2.1/32", "1 198.51.100.0/24"},
         0},
        {"mode 10 asks for no system route",
         document("[]", "[]", R"([{"tunnel":["192.0.2.1"]}])"),
         10,
         {},
         {},
         {{"192.0.2.1", "tunnel"}},
         {},
         0},
        {"not JSON", "{divert", 0, {}, {}, {}, {}, 0},
        {"byte-order mark",
         "\xEF\xBB\xBF" + document(R"([{"block":["b.test"]}])", "[]", "[]"),
         0,
         {{"b.test", "block"}},
         {},
         {},
         {},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sink and target for each case keep the counts and routes of one from adding to the
        // next.
        RecordingSink sink;
        auto target = std::make_shared<RecordingRoutes>();
        RouteAdapter adapter(target, 0);
        parseDomainNameConfig(kvtest::configDocument(c.text), sink, adapter, c.mode);
        EXPECT_EQ(sink.request, c.request);
        EXPECT_EQ(sink.response, c.response);
        EXPECT_EQ(sink.addresses, c.addresses);
        EXPECT_EQ(target->routes, c.routes);
        EXPECT_EQ(sink.domainWrites, c.domainWrites);
    }
}

TEST(DomainNameListsTest, ResourceErrorDropsTheRestOfTheSet)
{
    RecordingSink sink;
    sink.failOn = "b.test";
    // The route list of this document is empty, so no route is asked for and a null target is
    // enough.
    RouteAdapter adapter(nullptr, 0);
    kvtest::LogCapture log;
    parseDomainNameConfig(kvtest::configDocument(document(
                              R"([{"tunnel":["a.test","b.test","c.test"]},{"local":["d.test"]}])", "[]", "[]")),
                          sink, adapter, 0);
    EXPECT_TRUE(log.contains("set dns vector failed, ec:"));
    // The failure ends only the set it happens in: a.test was already written and stays, c.test is
    // never reached, and the "local" set that follows is still applied. The exception does not
    // leave the parser.
    EXPECT_EQ(sink.request, (std::map<std::string, std::string>{{"a.test", "tunnel"}, {"d.test", "local"}}));
}

TEST(DomainNameListsTest, DefaultsComeFromTheFirstTextDefault)
{
    // The number 1 is passed over because it is not text, "local" is taken, and the later "block"
    // has no effect.
    const std::string text = R"({"divert":{"domain_name":{"domain_name_parse":[{"default":1},{"default":"local"},)"
                             R"({"default":"block"}]},"route":[{"tunnel":["192.0.2.1"]}]}})";
    EXPECT_EQ(defaultDnsAction(kvtest::configDocument(text)), "local");
    // The route list has no "default" member, so the answer is the built-in "tunnel" and not the
    // "local" of the name lists. A text that is no JSON falls back the same way.
    EXPECT_EQ(defaultRouteAction(kvtest::configDocument(text)), "tunnel");
    EXPECT_EQ(defaultDnsAction(kvtest::configDocument("nonsense")), "tunnel");
}

} // namespace
} // namespace kvproxy
