// The divert document's five-tuple rules read into a real filter's five-tuple tables, in both
// document forms; observed through lookups of flows and the number of rules in force.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "common/RouteTable.h"
#include "common/ip/IPv4Addr.h"
#include "divert/packetFilter.h"
#include "support/JsonDocument.h"
#include "support/LogCapture.h"

namespace kvproxy {
namespace {

// One lookup and the action it must give. An empty expected text means that no rule matches or
// that the matching rule has an empty action; the rule count tells the two apart.
struct Probe {
    QuintupleFlow flow;
    bool exclusive;
    std::string expected;
};

Probe probe(uint8_t protocol, uint16_t srcPort, const char* destIp, uint16_t destPort, std::string expected,
            bool gameFlow = false, bool exclusive = false)
{
    QuintupleFlow flow;
    flow.srcIp = IPv4::parseAddress("192.0.2.7");
    flow.srcPort = srcPort;
    flow.destIp = IPv4::parseAddress(destIp);
    flow.destPort = destPort;
    flow.protocol = protocol;
    flow.gameFlow = gameFlow;
    return {flow, exclusive, std::move(expected)};
}

// The rules are pasted in as raw JSON text between the brackets, so several rules need their own
// commas, and a case can also pass elements that are no objects.
std::string versionedDocument(const std::string& rules)
{
    return R"({"divert":{"apiVersion":"1","tuple":[)" + rules + "]}}";
}

// The rules sit in the second route element. The first has only a default, so the list reader must
// get past an element without a tuple to find them.
std::string listDocument(const std::string& rules)
{
    return R"({"divert":{"route":[{"default":"tunnel"},{"tuple":[)" + rules + "]}]}}";
}

class PacketFilterTuples : public ::testing::Test {
protected:
    std::unique_ptr<PacketFilter> makeFilter() { return std::make_unique<PacketFilter>(m_loop, 0); }
    // Rules a document without rules still leaves (the default-gateway rule, when there is a
    // default gateway).
    size_t baseline()
    {
        auto filter = makeFilter();
        filter->parseTuples(kvtest::configDocument(""));
        return filter->getQuintupleRouteManager().ruleCount();
    }

    std::shared_ptr<boost::asio::io_context> m_loop = std::make_shared<boost::asio::io_context>();
};

TEST_F(PacketFilterTuples, RuleObjectsInBothForms)
{
    struct Case {
        const char* name;
        std::string rules;
        // Rules the case adds on top of the baseline; those refused or skipped are not included.
        size_t installed;
        // Separates the two ways a rule can stay out: true when its values are refused with a log
        // message, false when it is skipped silently or goes in.
        bool wrongTupleInfo;
        std::vector<Probe> probes;
    };
    const std::vector<Case> cases = {
        {"outTag and protocol only: every flow of that protocol, while not exclusive",
         R"({"outTag":"any","protocol":6})",
         1,
         false,
         {probe(6, 1, "203.0.113.9", 443, "any"), probe(17, 1, "203.0.113.9", 443, ""),
          probe(6, 1, "203.0.113.9", 443, "", false, true)}},
        {"a later, more specific rule comes first",
         R"({"outTag":"any","protocol":6},{"outTag":"port","protocol":6,"destPort":80})",
         2,
         false,
         {probe(6, 1, "203.0.113.9", 80, "port"), probe(6, 1, "203.0.113.9", 81, "any")}},
        {"srcIp 0.0.0.0 is any source and not counted",
         R"({"outTag":"zero","protocol":6,"srcIp":"0.0.0.0"},{"outTag":"sport","protocol":6,"srcPort":1000})",
         2,
         false,
         {probe(6, 1000, "203.0.113.9", 443, "sport"), probe(6, 2, "203.0.113.9", 443, "zero")}},
        {"every address and port set",
         R"({"outTag":"three","protocol":17,"srcPort":1000,"destIp":"203.0.113.9","destPort":53},)"
         R"({"outTag":"four","protocol":17,"srcIp":"192.0.2.7","srcPort":1000,"destIp":"203.0.113.9","destPort":53})",
         2,
         false,
         {probe(17, 1000, "203.0.113.9", 53, "four"), probe(17, 1000, "203.0.113.8", 53, "")}},
        {"empty srcIp is wrong, the next rule still goes in",
         R"({"outTag":"bad","protocol":6,"srcIp":""},{"outTag":"next","protocol":6})",
         1,
         true,
         {probe(6, 1, "203.0.113.9", 443, "next")}},
        {"three dotted numbers are wrong",
         R"({"outTag":"bad","protocol":6,"srcIp":"1.2.3"},{"outTag":"next","protocol":6})",
         1,
         true,
         {probe(6, 1, "203.0.113.9", 443, "next")}},
        {"mistyped srcIp counts as absent",
         R"({"outTag":"n","protocol":6,"srcIp":5})",
         1,
         false,
         {probe(6, 1, "203.0.113.9", 443, "n")}},
        {"protocol as a string of digits is skipped",
         R"({"outTag":"s","protocol":"6"})",
         0,
         false,
         {probe(6, 1, "203.0.113.9", 443, "")}},
        {"protocol 6.0 is skipped",
         R"({"outTag":"f","protocol":6.0})",
         0,
         false,
         {probe(6, 1, "203.0.113.9", 443, "")}},
        {"protocol -1 is skipped",
         R"({"outTag":"f","protocol":-1})",
         0,
         false,
         {probe(255, 1, "203.0.113.9", 443, "")}},
        // Numbers too wide for their fields are refused, not cut: 262 would read as TCP, 65616 as
        // port 80, 65536 as "any port".
        {"protocol 262 is wrong", R"({"outTag":"p","protocol":262})", 0, true, {probe(6, 1, "203.0.113.9", 443, "")}},
        {"destPort 65616 is wrong",
         R"({"outTag":"sport","protocol":6,"srcPort":1000},{"outTag":"p80","protocol":6,"destPort":65616})",
         1,
         true,
         {probe(6, 1000, "203.0.113.9", 80, "sport"), probe(6, 2, "203.0.113.9", 80, "")}},
        {"destPort 65536 is wrong",
         R"({"outTag":"wrap","protocol":6,"destPort":65536},{"outTag":"sport","protocol":6,"srcPort":1000})",
         1,
         true,
         {probe(6, 1000, "203.0.113.9", 443, "sport"), probe(6, 2, "203.0.113.9", 443, "")}},
        {"mOutTag without outTag is skipped",
         R"({"mOutTag":"m","protocol":6})",
         0,
         false,
         {probe(6, 1, "203.0.113.9", 443, "")}},
        {"mOutTag replaces outTag, even when empty",
         R"({"outTag":"o","mOutTag":"","protocol":6},{"outTag":"later","protocol":6})",
         2,
         false,
         {probe(6, 1, "203.0.113.9", 443, "")}},
        {"mistyped mOutTag counts as absent",
         R"({"outTag":"o","mOutTag":7,"protocol":6})",
         1,
         false,
         {probe(6, 1, "203.0.113.9", 443, "o")}},
        {"empty outTag is an empty action",
         R"({"outTag":"","protocol":6},{"outTag":"later","protocol":6})",
         2,
         false,
         {probe(6, 1, "203.0.113.9", 443, "")}},
        {"destDomain as a number is ignored",
         R"({"outTag":"d","protocol":6,"destDomain":5},{"outTag":"sport","protocol":6,"srcPort":1000})",
         2,
         false,
         {probe(6, 1000, "203.0.113.9", 443, "sport"), probe(6, 2, "203.0.113.9", 443, "d")}},
        {"exclusiveAction 3 applies only while exclusive",
         R"({"outTag":"x","protocol":6,"exclusiveAction":3})",
         1,
         false,
         {probe(6, 1, "203.0.113.9", 443, ""), probe(6, 1, "203.0.113.9", 443, "x", false, true)}},
        {"exclusiveAction 4294967295 applies always",
         R"({"outTag":"x","protocol":6,"exclusiveAction":4294967295})",
         1,
         false,
         {probe(6, 1, "203.0.113.9", 443, "x"), probe(6, 1, "203.0.113.9", 443, "x", false, true)}},
        {"negative exclusiveAction counts as absent",
         R"({"outTag":"x","protocol":6,"exclusiveAction":-1})",
         1,
         false,
         {probe(6, 1, "203.0.113.9", 443, "x"), probe(6, 1, "203.0.113.9", 443, "", false, true)}},
        // Cut to 8 bits 257 would read as "game flows only".
        {"isGame 257 is wrong",
         R"({"outTag":"g","protocol":6,"isGame":257})",
         0,
         true,
         {probe(6, 1, "203.0.113.9", 443, "", true), probe(6, 1, "203.0.113.9", 443, "")}},
        {"isGame 2 is other flows only",
         R"({"outTag":"g","protocol":6,"isGame":2})",
         1,
         false,
         {probe(6, 1, "203.0.113.9", 443, "", true), probe(6, 1, "203.0.113.9", 443, "g")}},
        {"rules that are no objects are passed over",
         R"(7,"x",null,[],{"outTag":"ok","protocol":6})",
         1,
         false,
         {probe(6, 1, "203.0.113.9", 443, "ok")}},
    };
    // Measured once, ahead of the loop, since the gateway rule is the same for every filter.
    const size_t base = baseline();
    for (const Case& test : cases) {
        // Both readers must treat a rule object alike, so each case runs through both documents
        // against the same expectations.
        for (bool listForm : {false, true}) {
            SCOPED_TRACE(std::string(test.name) + (listForm ? " (list form)" : " (versioned form)"));
            // Debug level is needed because the versioned reader reports wrong rules only at that
            // level.
            kvtest::LogCapture log(FarloLog::Debug);
            // A new filter for each form, because rules add up with every document read and the
            // second form would otherwise see those of the first.
            auto filter = makeFilter();
            if (listForm) {
                filter->parseRouteTuples(kvtest::configDocument(listDocument(test.rules)));
            } else {
                filter->parseTuples(kvtest::configDocument(versionedDocument(test.rules)));
            }
            QuintupleRouteManager& tables = filter->getQuintupleRouteManager();
            // The count catches what lookups cannot: in the empty-tag cases the probe gives ""
            // whether the rules went in or not, but the count must rise by two.
            EXPECT_EQ(tables.ruleCount(), base + test.installed);
            for (const Probe& p : test.probes) {
                EXPECT_EQ(tables.lookUpRoute(p.flow, p.exclusive), p.expected)
                    << "port " << p.flow.srcPort << " -> " << p.flow.destPort << ", exclusive " << p.exclusive;
            }
            // Compared in both directions: a refused rule must be logged, and a rule that is
            // merely skipped must not be.
            EXPECT_EQ(log.contains("wrong tuple info"), test.wrongTupleInfo) << log.text();
        }
    }
}

TEST_F(PacketFilterTuples, WrongTupleInfoIsInfoInTheListFormAndDebugInTheVersionedForm)
{
    // A host name is no valid srcIp, so both readers refuse this rule; only the level of the
    // message differs.
    const std::string rules = R"({"outTag":"bad","protocol":6,"srcIp":"game.test"})";
    {
        kvtest::LogCapture log(FarloLog::Info);
        auto filter = makeFilter();
        filter->parseRouteTuples(kvtest::configDocument(listDocument(rules)));
        EXPECT_TRUE(log.contains("wrong tuple info")) << log.text();
    }
    {
        kvtest::LogCapture log(FarloLog::Info);
        auto filter = makeFilter();
        filter->parseTuples(kvtest::configDocument(versionedDocument(rules)));
        // At Info level the versioned reader's message is filtered out. The Debug block below is
        // needed as its counterpart, since silence alone could also mean that nothing was logged
        // at any level.
        EXPECT_FALSE(log.contains("wrong tuple info")) << log.text();
    }
    {
        kvtest::LogCapture log(FarloLog::Debug);
        auto filter = makeFilter();
        filter->parseTuples(kvtest::configDocument(versionedDocument(rules)));
        // The full list is compared, so the message appears exactly once and nothing else is
        // logged beside it.
        EXPECT_EQ(log.messages(), std::vector<std::string>{"wrong tuple info"});
    }
}

TEST_F(PacketFilterTuples, DomainRuleWaitsForItsDomain)
{
    // The domain rule names destIp, destPort and a domain (three counted values); the plain rule
    // two. Once the domain resolves, the domain rule takes its address and comes first.
    const std::string rules =
        R"({"outTag":"dom","protocol":6,"destIp":"198.51.100.1","destPort":443,"destDomain":"game.test"},)"
        R"({"outTag":"two","protocol":6,"srcPort":1000,"destPort":443})";
    const size_t base = baseline();
    for (bool listForm : {false, true}) {
        SCOPED_TRACE(listForm ? "list form" : "versioned form");
        auto filter = makeFilter();
        if (listForm) {
            filter->parseRouteTuples(kvtest::configDocument(listDocument(rules)));
        } else {
            filter->parseTuples(kvtest::configDocument(versionedDocument(rules)));
        }
        QuintupleRouteManager& tables = filter->getQuintupleRouteManager();
        // Source port 1000 and destination port 443 fit the plain rule from the start, so this
        // flow first gets "two". The expected text held here is the result after the domain
        // resolves.
        const Probe resolved = probe(6, 1000, "203.0.113.9", 443, "dom");
        // Goes to the destIp written in the domain rule, from a source port the plain rule does
        // not accept. It must stay without an action before and after resolving: the written
        // address does not match while the rule waits, and the resolved one then takes its place.
        const Probe other = probe(6, 5, "198.51.100.1", 443, "");
        // Only the plain rule is in force. A rule waiting for its domain is not counted.
        EXPECT_EQ(tables.ruleCount(), base + 1);
        EXPECT_EQ(tables.lookUpRoute(resolved.flow, false), "two");
        EXPECT_EQ(tables.lookUpRoute(other.flow, false), "");

        // A name that no rule mentions must change nothing, even with the address that is used for
        // the right name next.
        tables.resolveDomain(IPv4::parseAddress("203.0.113.9"), "other.test");
        EXPECT_EQ(tables.ruleCount(), base + 1);
        tables.resolveDomain(IPv4::parseAddress("203.0.113.9"), "game.test");
        EXPECT_EQ(tables.ruleCount(), base + 2);
        // Both rules now fit the flow. The domain rule wins with three counted values against two.
        EXPECT_EQ(tables.lookUpRoute(resolved.flow, false), resolved.expected);
        EXPECT_EQ(tables.lookUpRoute(other.flow, false), other.expected);
    }
}

TEST_F(PacketFilterTuples, WhereTheRulesAreLookedFor)
{
    struct Case {
        const char* name;
        // Chooses the reader, not the shape of the document, so a case can hand one reader the
        // other's form and expect nothing from it.
        bool listForm;
        std::string document;
        size_t installed;
    };
    const std::string rule = R"({"outTag":"one","protocol":17})";
    // Rules are counted one by one even when identical: one in the first element and two in the
    // second make 3. The document that does not parse is a complete one with an extra closing
    // brace, and none of it is used. An empty list or an element of the wrong type does not stop
    // the search through the later route elements.
    const std::vector<Case> cases = {
        {"three route elements, only the last with rules", true,
         R"({"divert":{"route":[{"tuple":[]},{"default":"local"},{"tuple":[)" + rule + "]}]}}", 1},
        {"route elements that are no objects, tuple not an array", true,
         R"({"divert":{"route":[5,"x",{"tuple":)" + rule + R"(},{"tuple":[)" + rule + "]}]}}", 1},
        {"a failing rule ends nothing: the next route element is read", true,
         R"({"divert":{"route":[{"tuple":[{"outTag":"bad","protocol":6,"srcIp":"x"}]},{"tuple":[)" + rule + "]}]}}", 1},
        {"every route element is read", true,
         R"({"divert":{"route":[{"tuple":[)" + rule + R"(]},{"tuple":[)" + rule + "," + rule + "]}]}}", 3},
        {"route not an array", true, R"({"divert":{"route":{"tuple":[)" + rule + "]}}}", 0},
        {"list reader ignores a versioned tuple", true, versionedDocument(rule), 0},
        {"versioned reader ignores route elements", false, listDocument(rule), 0},
        {"versioned tuple as an object", false, R"({"divert":{"apiVersion":"1","tuple":)" + rule + "}}", 0},
        {"byte-order mark is skipped", false, "\xEF\xBB\xBF" + versionedDocument(rule), 1},
        {"divert not an object", false, R"({"divert":[{"tuple":[)" + rule + "]}]}", 0},
        {"root not an object", false, "[" + versionedDocument(rule) + "]", 0},
        {"text that does not parse", false, versionedDocument(rule) + "}", 0},
        {"empty text", true, "", 0},
    };
    const size_t base = baseline();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        kvtest::LogCapture log(FarloLog::Debug);
        auto filter = makeFilter();
        if (test.listForm) {
            filter->parseRouteTuples(kvtest::configDocument(test.document));
        } else {
            filter->parseTuples(kvtest::configDocument(test.document));
        }
        QuintupleRouteManager& tables = filter->getQuintupleRouteManager();
        EXPECT_EQ(tables.ruleCount(), base + test.installed);
        // The shared rule names only protocol 17, so any flow of that protocol finds it. The
        // probe's own expected text is not used here; the answer follows from whether anything was
        // installed.
        EXPECT_EQ(tables.lookUpRoute(probe(17, 1, "203.0.113.9", 53, "").flow, false), test.installed > 0 ? "one" : "");
        // Only a rule that fails to read is worth a line; missing or mistyped parts are not.
        EXPECT_EQ(log.contains("wrong tuple info"), test.document.find(R"("srcIp":"x")") != std::string::npos);
    }
}

TEST_F(PacketFilterTuples, DefaultGatewayRuleFollowsEveryDocument)
{
    // ICMP to the machine's default gateway goes straight out, also past a catch-all ICMP rule.
    const std::string gateway = getDefaultGateway();
    const std::string icmpRule = R"({"outTag":"block","protocol":1})";
    // An empty text, one that does not parse, and both valid forms. Each goes to both readers, so
    // the gateway rule is also checked when the reader finds no rules of its own.
    const std::vector<std::string> documents = {"", "}", versionedDocument(icmpRule), listDocument(icmpRule)};
    for (const std::string& document : documents) {
        for (bool listForm : {false, true}) {
            SCOPED_TRACE(document + (listForm ? " (list reader)" : " (versioned reader)"));
            auto filter = makeFilter();
            if (listForm) {
                filter->parseRouteTuples(kvtest::configDocument(document));
            } else {
                filter->parseTuples(kvtest::configDocument(document));
            }
            QuintupleRouteManager& tables = filter->getQuintupleRouteManager();
            // True only when the document's form belongs to the reader, which is two of the eight
            // combinations. With a gateway the table then holds two rules, otherwise one.
            const bool ruleRead = document == (listForm ? listDocument(icmpRule) : versionedDocument(icmpRule));
            EXPECT_EQ(tables.ruleCount(), (gateway.empty() ? 0u : 1u) + (ruleRead ? 1u : 0u));
            if (!gateway.empty()) {
                // In the combinations where the catch-all "block" rule was read, it fits this flow
                // too, so "local" shows that the gateway rule comes first.
                EXPECT_EQ(tables.lookUpRoute(probe(1, 0, gateway.c_str(), 0, "").flow, false), "local");
            }
            // The gateway rule must cover the gateway's address alone: ICMP to another address
            // gets "block" from the document's rule, or nothing if that was not read.
            EXPECT_EQ(tables.lookUpRoute(probe(1, 0, "203.0.113.9", 0, "").flow, false), ruleRead ? "block" : "");
        }
    }
}

TEST_F(PacketFilterTuples, ReadingTwiceInstallsTwice)
{
    const std::string document = versionedDocument(R"({"outTag":"one","protocol":17})");
    const size_t base = baseline();
    auto filter = makeFilter();
    filter->parseTuples(kvtest::configDocument(document));
    filter->parseTuples(kvtest::configDocument(document));
    // Reading adds to the tables and clears nothing, not even the gateway rule, which goes in
    // again each time. With a gateway base is 1 and the total 4; without one base is 0 and the
    // total 2. A caller that wants to replace the rules cannot do it by reading again.
    EXPECT_EQ(filter->getQuintupleRouteManager().ruleCount(), 2 * base + 2);
}

} // namespace
} // namespace kvproxy
