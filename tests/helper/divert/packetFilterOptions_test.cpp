/*
 * Sends option documents and configuration documents to a packet filter and checks the tables they
 * change. Small builders assemble the JSON from raw pieces, which lets a case put a malformed
 * value at any level. The fixture sets the shared client configuration to known values before a
 * test and restores it afterwards, and makeFilter supplies a resolver that answers from a table.
 * Most tests run a list of cases, make a filter, apply the documents, and compare the resulting
 * rules, DNS actions, rewrites or routes, often with the captured log lines. Configuration values
 * and resolver answers have to be set before the filter is made.
 */
#include <arpa/inet.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "client/EndPointAdapter.h"
#include "common/ClientConfigure.h"
#include "common/ip/IPv4Addr.h"
#include "divert/dnsManager.h"
#include "divert/packetFilter.h"
#include "divert/routeManager.h"
#include "host/domainsHttpIntercept.h"
#include "support/Eventually.h"
#include "support/JsonDocument.h"
#include "support/LogCapture.h"

namespace kvproxy {
namespace {

uint32_t host(const char* text)
{
    return IPv4::parseAddress(text);
}

// Gives the address in network byte order, the form the DNS rewrite table and addResolvedIps use.
// Mixing it up with host() makes a comparison fail on a little-endian machine even though both
// name the same address.
uint32_t net(const char* text)
{
    return htonl(IPv4::parseAddress(text));
}

// value is inserted as raw JSON, not as a quoted text. A caller can therefore pass an object, or
// leave members out to test how a broken operation is treated.
std::string divertOp(const std::string& value)
{
    return R"({"type":"divert","value":)" + value + "}";
}

// The elements are raw JSON too, so "5" and "null" become a number and a null inside the array
// rather than texts.
std::string operationsDoc(const std::vector<std::string>& operations)
{
    std::string text = R"({"operations":[)";
    for (size_t i = 0; i < operations.size(); ++i) {
        // The comma goes before each element except the first, so one operation or none still
        // gives valid JSON.
        text += (i ? "," : "") + operations[i];
    }
    return text + "]}";
}

// members follows a comma that is already written, so it must hold at least one member and must
// not end with a comma. For example, "add" with "destPort":80 gives {"option":"add","destPort":80}
// as the value.
std::string portOp(const char* option, const std::string& members)
{
    return divertOp(std::string(R"({"option":")") + option + R"(",)" + members + "}");
}

// A flow from a fixed game address to `destIp`:`destPort`.
QuintupleFlow flow(uint8_t protocol, uint16_t destPort, const char* destIp = "198.51.100.7")
{
    return QuintupleFlow{host("192.168.1.2"), 50000, host(destIp), destPort, protocol, false};
}

class PacketFilterOptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The configuration is one object for the whole process. Its values are saved before they
        // are overwritten, so that TearDown can put them back.
        ClientConfigure* config = Singleton<ClientConfigure>::instance();
        m_savedMode = config->m_mode;
        m_savedRpcAddress = config->m_rpcAddress;
        m_savedInterceptDomains = config->m_superProxyDomains;
        m_savedHostMonitor = config->m_enableHostMonitor;
        // Any mode but 10 would do for the hosts overrides, which mode 10 turns off; the test of
        // that rule sets its own mode.
        config->m_mode = 0;
        // With an empty address initHttpIntercept makes no intercept set, so a test that wants one
        // has to set an address first.
        config->m_rpcAddress.clear();
        // The one name whose resolved addresses belong in the HTTP-intercept set; the cases of the
        // last test depend on it.
        config->m_superProxyDomains = {"api.example.test"};
        config->m_enableHostMonitor = false;
    }

    // Runs after a failed assertion as well, so a mode or address set inside a case loop does not
    // reach the next test.
    void TearDown() override
    {
        ClientConfigure* config = Singleton<ClientConfigure>::instance();
        config->m_mode = m_savedMode;
        config->m_rpcAddress = m_savedRpcAddress;
        config->m_superProxyDomains = m_savedInterceptDomains;
        config->m_enableHostMonitor = m_savedHostMonitor;
    }

    // Hosts overrides resolve from this table, never through the machine's resolver.
    std::unique_ptr<PacketFilter> makeFilter()
    {
        PacketFilter::Hooks hooks;
        // The table is copied into the hook because the resolver runs on a thread of its own.
        // Names added to m_answers after makeFilter are therefore not seen by that filter.
        auto answers = m_answers;
        hooks.hostsResolver = [answers](const std::string& name) {
            auto it = answers.find(name);
            // A name missing from the table resolves to no addresses, so nothing falls back to a
            // real lookup.
            return it == answers.end() ? std::vector<std::string>() : it->second;
        };
        return std::make_unique<PacketFilter>(m_io, 0, std::move(hooks));
    }

    // Shared by the filters one test makes. Nothing posted to it runs until the test polls it, so
    // a test that waits for a resolver result must run the loop itself.
    std::shared_ptr<boost::asio::io_context> m_io = std::make_shared<boost::asio::io_context>();
    std::map<std::string, std::vector<std::string>> m_answers;

private:
    uint32_t m_savedMode = 0;
    std::string m_savedRpcAddress;
    std::unordered_set<std::string> m_savedInterceptDomains;
    bool m_savedHostMonitor = true;
};

// One flow and the action the five-tuple rules must give it. An empty action means that no rule
// matched; the route default plays no part in this lookup.
struct FlowAnswer {
    QuintupleFlow flow;
    std::string action;
};

// One document and the state expected after it. rules is the exact number of five-tuple rules
// left, so an operation that should be passed over but adds a rule is noticed even without a
// matching flow.
struct OptionCase {
    const char* name;
    std::string document;
    size_t rules;
    std::vector<FlowAnswer> answers;
    std::vector<std::string> logged; // empty: no line at all
};

// The cases share one filter, so each starts by removing the five-tuple rules of the case before.
// That is enough because these cases are judged by nothing but those rules and the log.
void runOptionCases(PacketFilter& filter, const std::vector<OptionCase>& cases)
{
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        filter.getQuintupleRouteManager().clear();
        // Starts after clear(), so the log checks cover setDivertOption and the lookups, not the
        // clean-up.
        kvtest::LogCapture log;
        filter.setDivertOption(c.document);
        EXPECT_EQ(filter.getQuintupleRouteManager().ruleCount(), c.rules);
        for (const FlowAnswer& answer : c.answers) {
            EXPECT_EQ(filter.getQuintupleRouteManager().lookUpRoute(answer.flow, false), answer.action)
                << "port " << answer.flow.destPort;
        }
        // An empty list is the strict case, where one message of any kind fails. A non-empty list
        // asks for the presence of its lines and tolerates others: the case with two rules names
        // just the second "add" line.
        if (c.logged.empty()) {
            EXPECT_TRUE(log.messages().empty()) << log.text();
        }
        for (const std::string& line : c.logged) {
            EXPECT_TRUE(log.contains(line)) << line << "\n" << log.text();
        }
    }
}

TEST_F(PacketFilterOptionsTest, PortRulesAreAddedAndDeleted)
{
    // The member list most cases build on. Appending a member to it, such as "mOutTag", changes
    // one thing at a time.
    const std::string udp3074 = R"("outTag":"local","protocol":17,"destPort":3074)";
    // A rule needs a text outTag and a numeric protocol, or the operation is passed over without a
    // log line. mOutTag takes the place of outTag when it is a text; the number 7 leaves "local"
    // in force. In the case of the wide fields, 273 is 256 + 17 and 65539 is 65536 + 3, so keeping
    // the low bits would give protocol 17 and port 3. With two matching rules the one that also
    // names destIp wins, and the other still serves 198.51.100.8.
    const std::vector<OptionCase> cases = {
        {"add",
         operationsDoc({portOp("add", udp3074)}),
         1,
         {{flow(17, 3074), "local"}, {flow(17, 3075), ""}, {flow(6, 3074), ""}},
         {"add port:3074 outtag:local"}},
        {"add then delete",
         operationsDoc({portOp("add", udp3074), portOp("delete", udp3074)}),
         0,
         {{flow(17, 3074), ""}},
         {"add port:3074 outtag:local", "delete port:3074 outtag:local"}},
        {"mOutTag replaces outTag",
         operationsDoc({portOp("add", udp3074 + R"(,"mOutTag":"tunnel")")}),
         1,
         {{flow(17, 3074), "tunnel"}},
         {"add port:3074 outtag:tunnel"}},
        {"mOutTag not a text",
         operationsDoc({portOp("add", udp3074 + R"(,"mOutTag":7)")}),
         1,
         {{flow(17, 3074), "local"}},
         {"add port:3074 outtag:local"}},
        {"protocol missing", operationsDoc({portOp("add", R"("outTag":"local","destPort":3074)")}), 0, {}, {}},
        {"protocol a text",
         operationsDoc({portOp("add", R"("outTag":"local","protocol":"17","destPort":3074)")}),
         0,
         {},
         {}},
        {"outTag missing", operationsDoc({portOp("add", R"("protocol":17,"destPort":3074)")}), 0, {}, {}},
        // Cut to their width these would make a rule for UDP port 3.
        {"protocol and port too wide for their fields",
         operationsDoc({portOp("add", R"("outTag":"local","protocol":273,"destPort":65539)")}),
         0,
         {{flow(17, 3), ""}, {flow(6, 3), ""}},
         {"divert option add dropped: protocol 273 is above 255"}},
        {"destination address",
         operationsDoc({portOp("add", R"("outTag":"block","protocol":6,"destIp":"198.51.100.7","destPort":443)")}),
         1,
         {{flow(6, 443), "block"}, {flow(6, 443, "198.51.100.8"), ""}},
         {"add port:443 outtag:block"}},
        {"empty source address counts as absent",
         operationsDoc({portOp("add", R"("outTag":"local","protocol":17,"srcIp":"","destPort":3074)")}),
         1,
         {{flow(17, 3074), "local"}},
         {"add port:3074 outtag:local"}},
        {"the rule naming more values wins",
         operationsDoc({portOp("add", udp3074),
                        portOp("add", R"("outTag":"block","protocol":17,"destIp":"198.51.100.7","destPort":3074)")}),
         2,
         {{flow(17, 3074), "block"}, {flow(17, 3074, "198.51.100.8"), "local"}},
         {"add port:3074 outtag:block"}},
    };
    auto filter = makeFilter();
    runOptionCases(*filter, cases);
}

TEST_F(PacketFilterOptionsTest, OperationsOutsideThePortRulesArePassedOver)
{
    // A valid operation placed after the broken ones. Its rule in the table shows that the loop
    // went on instead of stopping at the first bad element.
    const std::string add = portOp("add", R"("outTag":"local","protocol":17,"destPort":3074)");
    // Kept in a variable because the expected log line quotes the whole document, not just the
    // operation at fault.
    const std::string noOption = operationsDoc({divertOp(R"({"outTag":"local"})"), add});
    const std::string optionNumber = operationsDoc({divertOp(R"({"option":5})"), add});
    // A missing or non-text option is logged, while the other unusable input here is passed over
    // silently: a different type, a missing value, an unknown option, text that is not JSON. The
    // byte-order mark case puts the three UTF-8 mark bytes in front of a valid document, which
    // must still be read.
    const std::vector<OptionCase> cases = {
        {"option missing: logged, next operation runs",
         noOption,
         1,
         {{flow(17, 3074), "local"}},
         {"divert option do not have option:" + noOption}},
        {"option not a text", optionNumber, 1, {}, {"divert option do not have option:" + optionNumber}},
        {"closeSessions",
         operationsDoc({R"({"type":"closeSessions","value":{"option":"add","outTag":"local","protocol":17}})"}),
         0,
         {},
         {}},
        {"type not a text",
         operationsDoc({R"({"type":1,"value":{"option":"add","outTag":"local","protocol":17}})"}),
         0,
         {},
         {}},
        {"value missing", operationsDoc({R"({"type":"divert"})"}), 0, {}, {}},
        {"value not an object",
         operationsDoc({R"({"type":"divert","value":"add"})", add}),
         1,
         {},
         {"add port:3074 outtag:local"}},
        {"element not an object", operationsDoc({"5", "null", add}), 1, {}, {"add port:3074 outtag:local"}},
        {"unknown option",
         operationsDoc({divertOp(R"({"option":"flush","outTag":"local","protocol":17})")}),
         0,
         {},
         {}},
        {"not JSON", "{\"operations\":[", 0, {}, {}},
        {"no operations", "{}", 0, {}, {}},
        {"operations not an array", R"({"operations":{"type":"divert"}})", 0, {}, {}},
        {"empty operations", R"({"operations":[]})", 0, {}, {}},
        {"byte-order mark", "\xEF\xBB\xBF" + operationsDoc({add}), 1, {}, {"add port:3074 outtag:local"}},
    };
    auto filter = makeFilter();
    runOptionCases(*filter, cases);
}

// An address that does not parse, or a number too large for its field, drops its own operation
// with an error line naming it (the number is not cut to its low bits); the document's other
// operations still apply and nothing leaves setDivertOption.
TEST_F(PacketFilterOptionsTest, RefusedRuleValueDropsOnlyThatOperation)
{
    struct Case {
        const char* name;
        const char* member;
        const char* text;
    };
    // member carries the bad value and text is the part of the error line that must name it. The
    // numbers are chosen so that their low bits look valid: 68610 is 65536 + 3074 and 262 is 256 +
    // 6, so a cut value would quietly become a rule for port 3074 or for TCP.
    const std::vector<Case> cases = {
        {"destination", R"("protocol":6,"destIp":"198.51.100")", "198.51.100"},
        {"source", R"("protocol":6,"srcIp":"host.example.test")", "host.example.test"},
        {"destination with a port", R"("protocol":6,"destIp":"198.51.100.7:80")", "198.51.100.7:80"},
        {"port above 65535", R"("protocol":6,"destPort":68610)", "destPort 68610 is not a port"},
        {"protocol above 255", R"("protocol":262,"destPort":80)", "protocol 262 is above 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new filter for each case, so a rule count of 1 can come from nothing but the valid
        // operation of this document.
        auto filter = makeFilter();
        // Captures at error level, which leaves out the "add port" line of the valid operation.
        // The check for exactly one message depends on that.
        kvtest::LogCapture errors(FarloLog::Err);
        // The refused operation comes first, so the second rule proves that the refusal did not
        // end the document.
        std::string document = operationsDoc({portOp("add", std::string(R"("outTag":"block",)") + c.member),
                                              portOp("add", R"("outTag":"local","protocol":17,"destPort":3074)")});
        EXPECT_NO_THROW(filter->setDivertOption(document));
        EXPECT_EQ(filter->getQuintupleRouteManager().ruleCount(), 1u);
        EXPECT_EQ(filter->getQuintupleRouteManager().lookUpRoute(flow(17, 3074), false), "local");
        // An ASSERT, because the next lines index the first message and must not run on an empty
        // list.
        ASSERT_EQ(errors.messages().size(), 1u) << errors.text();
        EXPECT_NE(errors.messages()[0].find("divert option add dropped: "), std::string::npos) << errors.text();
        EXPECT_NE(errors.messages()[0].find(c.text), std::string::npos) << errors.text();
    }
}

// The actions the DNS manager holds for the names the domain-change cases use; a name without an
// entry of its own is left out.
std::map<std::string, std::string> tableActions(PacketFilter& filter, bool isRequest)
{
    std::map<std::string, std::string> actions;
    for (const char* name : {"a.example.test", "b.example.test", "old.example.test"}) {
        // Set anew for each name, so that a default answer for one name cannot hide the entry of
        // the next.
        bool usedDefault = false;
        // The lookup also returns an action for a name without an entry, so the text alone proves
        // nothing; usedDefault is what separates the two.
        std::string action = filter.getDnsManager().lookUpDomain(name, isRequest, usedDefault);
        if (!usedDefault) {
            actions[name] = action;
        }
    }
    return actions;
}

TEST_F(PacketFilterOptionsTest, DomainActionChangesSetOneSideOfEachListedName)
{
    // Both sides are compared as whole maps, so a change that lands on the wrong side, or on both,
    // fails the case.
    struct Case {
        const char* name;
        std::string value;
        std::vector<std::string> logged; // in order
        std::map<std::string, std::string> requestSide;
        std::map<std::string, std::string> responseSide;
    };
    // The same name given twice is logged twice but leaves one entry. A missing outTag, or domains
    // given as a text, changes nothing and keeps the seeded "block".
    const std::vector<Case> cases = {
        {"response side, same name twice",
         R"({"option":"changeDNSResponse","outTag":"local","domains":["a.example.test","a.example.test"]})",
         {"change domain:a.example.test to local, is isRequest:0",
          "change domain:a.example.test to local, is isRequest:0"},
         {{"old.example.test", "block"}},
         {{"a.example.test", "local"}}},
        {"request side, non-text names passed over",
         R"({"option":"changeDNSRequest","outTag":"block","domains":["b.example.test",5,null]})",
         {"change domain:b.example.test to block, is isRequest:1"},
         {{"b.example.test", "block"}, {"old.example.test", "block"}},
         {}},
        {"replaces the earlier action",
         R"({"option":"changeDNSRequest","outTag":"local","domains":["old.example.test"]})",
         {"change domain:old.example.test to local, is isRequest:1"},
         {{"old.example.test", "local"}},
         {}},
        {"outTag missing",
         R"({"option":"changeDNSRequest","domains":["b.example.test"]})",
         {},
         {{"old.example.test", "block"}},
         {}},
        {"domains not an array",
         R"({"option":"changeDNSRequest","outTag":"block","domains":"b.example.test"})",
         {},
         {{"old.example.test", "block"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto filter = makeFilter();
        // Seeds one request-side entry directly in the manager. It shows whether an operation
        // replaces an earlier action and whether the others leave it alone.
        filter->getDnsManager().setDomainAction("old.example.test", "block", true);
        kvtest::LogCapture log;
        filter->setDivertOption(operationsDoc({divertOp(c.value)}));
        EXPECT_EQ(tableActions(*filter, true), c.requestSide);
        EXPECT_EQ(tableActions(*filter, false), c.responseSide);
        std::vector<std::string> changes;
        for (const std::string& message : log.messages()) {
            // rfind with position 0 tests for a prefix. Other messages are skipped because the
            // remaining list is compared exactly, in order and number.
            if (message.rfind("change domain:", 0) == 0) {
                changes.push_back(message);
            }
        }
        EXPECT_EQ(changes, c.logged) << log.text();
    }
}

// A document carrying both DNS forms: the versioned "dns" section names s.example.test, the
// domain-name lists name l.example.test; both forms also carry a five-tuple rule.
std::string bothDnsForms(const std::string& apiVersionMember)
{
    // The member needs its trailing comma, or must be empty to leave the version out. Each form
    // has a name of its own, so the entry found tells which one was read.
    return R"({"divert":{)" + apiVersionMember +
           R"("dns":{"servers":[{"outTag":"block","domains":["s.example.test"]}]},
               "domain_name":{"domain_name_parse":[{"local":["l.example.test"]}]},
               "tuple":[{"outTag":"local","protocol":17,"destPort":3074}],
               "route":[{"tuple":[{"outTag":"local","protocol":17,"destPort":3075}]}]}})";
}

// Looks at both sides, because the caller asks whether the name was read at all and not which
// table it went to. The returned action is ignored; usedDefault alone decides.
bool hasDomainEntry(PacketFilter& filter, const char* name)
{
    for (bool isRequest : {true, false}) {
        bool usedDefault = false;
        filter.getDnsManager().lookUpDomain(name, isRequest, usedDefault);
        if (!usedDefault) {
            return true;
        }
    }
    return false;
}

TEST_F(PacketFilterOptionsTest, UpdateDnsConfigTakesTheFormTheVersionNames)
{
    struct Case {
        const char* name;
        std::string document;
        bool versioned; // s.example.test known; otherwise l.example.test
    };
    const std::vector<Case> cases = {
        {"text version", bothDnsForms(R"("apiVersion":"2",)"), true},
        {"empty text version", bothDnsForms(R"("apiVersion":"",)"), true},
        {"number version", bothDnsForms(R"("apiVersion":2,)"), false},
        {"no version", bothDnsForms(""), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto filter = makeFilter();
        filter->updateDnsConfig(c.document);
        EXPECT_EQ(hasDomainEntry(*filter, "s.example.test"), c.versioned);
        // Checks the opposite as well: the form that was not selected must leave no entry, so
        // reading both forms would fail.
        EXPECT_EQ(hasDomainEntry(*filter, "l.example.test"), !c.versioned);
        // The document holds five-tuple rules for ports 3074 and 3075, yet updateDnsConfig must
        // add neither, since it applies the DNS part alone.
        EXPECT_EQ(filter->getQuintupleRouteManager().ruleCount(), 0u);
    }
}

TEST_F(PacketFilterOptionsTest, HooksAnswerInsteadOfTheTablesUntilCleared)
{
    auto filter = makeFilter();
    // Puts a real entry under the hook. While the hook is set its text must win, and once it is
    // cleared this "local" must show again.
    filter->getDnsManager().setDomainAction("game.example.test", "local", true);
    std::vector<QuintupleRule> keys;
    // The route hook records each key in keys by reference, so keys has to live as long as the
    // hook can be called. The domain hook returns the name and the side, which shows that both
    // arguments arrive unchanged.
    filter->setDomainCallbacks(
        [&keys](const QuintupleRule& key, bool) {
            keys.push_back(key);
            return std::string("hooked-route");
        },
        [](const std::string& domain, bool isRequest, bool&) {
            return domain + (isRequest ? "/request" : "/response");
        });

    bool usedDefault = false;
    EXPECT_EQ(filter->lookUpDomainAction("game.example.test", true, usedDefault), "game.example.test/request");
    EXPECT_EQ(filter->lookUpDomainAction("game.example.test", false, usedDefault), "game.example.test/response");
    auto source = std::make_shared<EndPointAdapter>(host("192.168.1.2"), 50000, 17, "", 0, 0);
    auto destination = std::make_shared<EndPointAdapter>(host("198.51.100.7"), 3074, 17, "", 0, 0);
    EXPECT_EQ(filter->routeCallBack(source, destination), "hooked-route");
    // Asserted before keys[0] is read. The count also shows that one routeCallBack asks the hook
    // exactly once.
    ASSERT_EQ(keys.size(), 1u);
    // The key takes its source from the first endpoint and its destination from the second, with
    // addresses in host byte order; swapped endpoints would fail here.
    EXPECT_EQ(keys[0].srcIp, host("192.168.1.2"));
    EXPECT_EQ(keys[0].srcPort, 50000);
    EXPECT_EQ(keys[0].destIp, host("198.51.100.7"));
    EXPECT_EQ(keys[0].destPort, 3074);
    EXPECT_EQ(keys[0].protocol, 17);

    // Two empty functions remove both hooks, and the filter goes back to its own tables.
    filter->setDomainCallbacks({}, {});
    EXPECT_EQ(filter->lookUpDomainAction("game.example.test", true, usedDefault), "local");
    // No rule and no document was applied to this filter, so the flow gets "tunnel". The count on
    // the next line stays at 1, which shows that the old hook was not called.
    EXPECT_EQ(filter->routeCallBack(source, destination), "tunnel");
    EXPECT_EQ(keys.size(), 1u);
}

TEST_F(PacketFilterOptionsTest, AnswerRewritesFromDocumentsAndHostOptions)
{
    // divertDocuments are applied first and hostOptions after them, so an option can replace or
    // erase what a document installed. The expected addresses are in network byte order.
    struct Case {
        const char* name;
        std::vector<std::string> divertDocuments;
        std::vector<std::string> hostOptions; // "hosts" arrays
        std::map<std::string, uint32_t> rewrites;
        std::vector<std::string> logged;
    };
    const std::vector<Case> cases = {
        {"root list beats the hosts list; the hosts line is still logged",
         {R"({"dnsResponseReplace":[{"domain":"a.test","ip":"198.51.100.1"}],
              "divert":{"dns":{"hosts":[{"domain":"a.test","ip":"198.51.100.2"},{"domain":"b.test","ip":"198.51.100.3"}]}}})"},
         {},
         {{"a.test", net("198.51.100.1")}, {"b.test", net("198.51.100.3")}},
         {"domain:a.test to host:198.51.100.2", "domain:b.test to host:198.51.100.3"}},
        {"a second document keeps the first address",
         {R"({"dnsResponseReplace":[{"domain":"a.test","ip":"198.51.100.1"}]})",
          R"({"dnsResponseReplace":[{"domain":"a.test","ip":"198.51.100.2"},{"domain":"c.test","ip":"198.51.100.4"}]})"},
         {},
         {{"a.test", net("198.51.100.1")}, {"c.test", net("198.51.100.4")}},
         {}},
        {"host option replaces",
         {R"({"dnsResponseReplace":[{"domain":"a.test","ip":"198.51.100.1"}]})"},
         {R"([{"domain":"a.test","ip":"198.51.100.2"}])"},
         {{"a.test", net("198.51.100.2")}},
         {"change domain:a.test to host:198.51.100.2, dnsResponseReplaceMap.size():1, this:"}},
        {"host option with an empty ip erases",
         {R"({"dnsResponseReplace":[{"domain":"a.test","ip":"198.51.100.1"},{"domain":"b.test","ip":"198.51.100.3"}]})"},
         {R"([{"domain":"a.test","ip":""},{"domain":"z.test","ip":""}])"},
         {{"b.test", net("198.51.100.3")}},
         {"erase domain:a.test", "erase domain:z.test"}},
        {"host option adds; malformed elements passed over",
         {},
         {R"([5,{"domain":"x.test"},{"domain":1,"ip":"198.51.100.9"},{"domain":"c.test","ip":"198.51.100.4"}])"},
         {{"c.test", net("198.51.100.4")}},
         {"change domain:c.test to host:198.51.100.4, dnsResponseReplaceMap.size():1, this:"}},
        {"malformed document elements passed over",
         {R"({"dnsResponseReplace":[5,"a.test",{"domain":"a.test","ip":7},{"domain":"b.test","ip":"198.51.100.3"}],
              "divert":{"dns":{"hosts":{"domain":"c.test","ip":"198.51.100.4"}}}})",
          R"({"divert":{"dns":[{"domain":"c.test","ip":"198.51.100.4"}]}})", "not json"},
         {},
         {{"b.test", net("198.51.100.3")}},
         {}},
        {"an unreadable document address is refused, not installed as all ones",
         {R"({"dnsResponseReplace":[{"domain":"a.test","ip":"not-an-address"},{"domain":"b.test","ip":""}],
              "divert":{"dns":{"hosts":[{"domain":"a.test","ip":"198.51.100.2"}]}}})"},
         {},
         {{"a.test", net("198.51.100.2")}},
         {"refuse dns rewrite of domain:a.test, ip:not-an-address", "refuse dns rewrite of domain:b.test, ip:"}},
        // The one IPv4 text reader takes dotted quads only: inet_aton's short and octal forms
        // ("10.1" for 10.0.0.1, "010.0.0.1" for 8.0.0.1) are refused, not guessed.
        {"short and octal forms are refused",
         {R"({"dnsResponseReplace":[{"domain":"a.test","ip":"10.1"},{"domain":"b.test","ip":"010.0.0.1"}]})"},
         {},
         {},
         {"refuse dns rewrite of domain:a.test, ip:10.1", "refuse dns rewrite of domain:b.test, ip:010.0.0.1"}},
        {"the all-ones address written out is taken",
         {R"({"dnsResponseReplace":[{"domain":"a.test","ip":"255.255.255.255"}]})"},
         {},
         {{"a.test", 0xFFFFFFFFu}},
         {}},
        {"an unreadable host option address keeps the old rewrite",
         {R"({"dnsResponseReplace":[{"domain":"a.test","ip":"198.51.100.1"}]})"},
         {R"([{"domain":"a.test","ip":"198.51.100.256"}])"},
         {{"a.test", net("198.51.100.1")}},
         {"refuse dns rewrite of domain:a.test, ip:198.51.100.256"}},
        {"a host option address in a short form is refused as well",
         {},
         {R"([{"domain":"a.test","ip":"198.51.100"}])"},
         {},
         {"refuse dns rewrite of domain:a.test, ip:198.51.100 is not an IPv4 address"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto filter = makeFilter();
        kvtest::LogCapture log;
        for (const std::string& document : c.divertDocuments) {
            filter->initDnsResponseReplace(kvtest::configDocument(document));
        }
        for (const std::string& hosts : c.hostOptions) {
            filter->setDivertOption(operationsDoc({divertOp(R"({"option":"host","hosts":)" + hosts + "}")}));
        }
        // Compares the whole table, so an entry installed from a malformed element fails the case
        // even when the expected ones are there.
        EXPECT_EQ(filter->getDnsResponseReplaceMap(), c.rewrites);
        for (const std::string& line : c.logged) {
            EXPECT_TRUE(log.contains(line)) << line << "\n" << log.text();
        }
    }
}

TEST_F(PacketFilterOptionsTest, HostsOverridesFollowTheMainClientMode)
{
    m_answers["game.example.test"] = {"198.51.100.20", "198.51.100.21"};
    const std::string document = R"({"dnsCache":[{"domainName":"game.example.test","localIp":["127.0.0.5"]}]})";

    struct Case {
        const char* name;
        uint32_t mode;
        bool made;
    };
    const std::vector<Case> cases = {
        {"client mode 10 makes none", 10, false},
        {"other modes make one", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mode must be set before the filter is made and the document is read, since it
        // decides whether overrides are created at all.
        Singleton<ClientConfigure>::instance()->m_mode = c.mode;
        auto filter = makeFilter();
        // Before any document is applied the lookup has to cope with having no overrides and
        // answer with an empty text.
        EXPECT_EQ(filter->lookUpTunnelIpByLocalIp("127.0.0.5"), "");
        filter->initDomainsModify(kvtest::configDocument(document));
        // The repeated call must leave one working set of overrides: the lookups below still have
        // to find the resolved address.
        filter->initDomainsModify(kvtest::configDocument(document));
        EXPECT_EQ(filter->hasDomainsModify(), c.made);
        if (!c.made) {
            EXPECT_EQ(filter->lookUpTunnelIpByLocalIp("127.0.0.5"), "");
            EXPECT_EQ(filter->lookUpHostByIp("198.51.100.21"), "");
            continue;
        }
        // The resolver thread posts its result to the filter's event loop, run here.
        EXPECT_TRUE(kvtest::eventually([&] {
            // An io_context that runs out of work counts as stopped, and poll() then returns at
            // once without running handlers. Without restart() a result posted after the first
            // empty poll would never be delivered.
            m_io->restart();
            m_io->poll();
            return filter->lookUpTunnelIpByLocalIp("127.0.0.5") == "198.51.100.21";
        }));
        EXPECT_EQ(filter->lookUpHostByIp("198.51.100.21"), "game.example.test");
        EXPECT_EQ(filter->lookUpHostByIp("198.51.100.20"), "");
    }
}

TEST_F(PacketFilterOptionsTest, ResolvedAddressesReachTheInterceptSetAndHostTable)
{
    // addresses are handed over in network byte order, while both checks ask in host byte order,
    // so the case also covers the conversion in between.
    struct Case {
        const char* name;
        const char* rpcAddress;
        const char* domain;
        std::vector<uint32_t> addresses;
        const char* action;
        bool intercepted;      // 198.51.100.30 in the HTTP-intercept set
        const char* hostRoute; // route manager's answer for 198.51.100.30
    };
    const std::vector<Case> cases = {
        {"empty action feeds only the set", "127.0.0.1", "api.example.test", {net("198.51.100.30")}, "", true, ""},
        {"action enters the host table",
         "127.0.0.1",
         "api.example.test",
         {net("198.51.100.31"), net("198.51.100.30")},
         "block",
         true,
         "block"},
        {"other domain: host table only",
         "127.0.0.1",
         "www.example.test",
         {net("198.51.100.30")},
         "local",
         false,
         "local"},
        {"no addresses", "127.0.0.1", "api.example.test", {}, "block", false, ""},
        {"no HTTP-filter address: no set, nothing recorded",
         "",
         "api.example.test",
         {net("198.51.100.30")},
         "block",
         false,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read when the intercept set is made, so it has to be in place before initHttpIntercept.
        Singleton<ClientConfigure>::instance()->m_rpcAddress = c.rpcAddress;
        auto filter = makeFilter();
        filter->initHttpIntercept(kvtest::configDocument("{}"));
        std::shared_ptr<DomainsHttpIntercept> first = filter->getHttpIntercept();
        filter->initHttpIntercept(kvtest::configDocument("{}"));
        // A second call must keep the existing object. A replacement would lose recorded addresses
        // and leave holders of the earlier pointer with a set that is no longer fed.
        EXPECT_EQ(filter->getHttpIntercept(), first);
        EXPECT_EQ(first != nullptr, *c.rpcAddress != '\0');

        filter->addResolvedIps(c.domain, c.addresses, c.action);
        // first is null in the case without an address, so the pointer is tested before the set is
        // asked.
        EXPECT_EQ(first != nullptr && first->containsIp(host("198.51.100.30")), c.intercepted);
        EXPECT_EQ(filter->getRouteManager().lookUpRoute(host("198.51.100.30")), c.hostRoute);
    }
}

} // namespace
} // namespace kvproxy
