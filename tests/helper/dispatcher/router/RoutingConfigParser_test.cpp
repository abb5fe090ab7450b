/*
 * Checks how routing rules written as JSON become typed records, and how the text of a domain
 * entry becomes typed domains. Two table-driven suites run one row per input and compare the
 * outcome, the type and, where a row names one, a log line. Other tests read the fields of a
 * single rule, carry a parsed rule on into a condition chain that is matched against a flow, and
 * parse a whole document into a shared config whose rule list leaves out refused entries.
 */
#include "dispatcher/router/RoutingConfigParser.h"

#include "dispatcher/router/ConditionChainBuilder.h"
#include "dispatcher/router/DomainEntryParser.h"
#include "helper/dispatcher/DispatcherTestSupport.h"

namespace dispatcher {
namespace {

struct RuleCase {
    const char* name;
    const char* json;
    bool accepted;
    uint32_t type;
    const char* log; // a line expected in the log, or ""
};

class ParseRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ParseRule, AcceptsOrRefuses)
{
    kvtest::LogCapture log;
    rapidjson::Document rule = test::parseJson(GetParam().json);
    RoutingRuleConfigPtr record = RoutingConfigParser::ParseRule(rule);
    // Refusal is reported as a null record, so the 0 in the type column of a refused row is a
    // filler that is never compared.
    ASSERT_EQ(record != nullptr, GetParam().accepted);
    if (record) {
        EXPECT_EQ(record->type, GetParam().type);
    }
    // An empty column means the log is not looked at, not that nothing may be logged.
    if (*GetParam().log != '\0') {
        EXPECT_TRUE(log.contains(GetParam().log)) << GetParam().log;
    }
}

// Several rows belong together. Domains plus dip are refused, yet the same two lists with dport 53
// are accepted as a DNS rule. An empty dip array alone leaves the type at DNS, but next to domains
// it is still enough for refusal. A missing outboundTag is accepted, while an empty one is not.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseRule,
    ::testing::Values(
        RuleCase{"EmptyTag", R"({"outboundTag":""})", false, 0, "this rule has no outbound key,"},
        RuleCase{"NoTag", R"({"dport":"80"})", true, RULE_TYPE_DNS, ""},
        RuleCase{"DnsPortDomainAndDip", R"({"outboundTag":"t","dport":"53","domains":["a.com"],"dip":["1.1.1.1"]})",
                 true, RULE_TYPE_DNS, ""},
        RuleCase{"DomainAndDipRefused", R"({"outboundTag":"t","domains":["a.com"],"dip":["1.1.1.1"]})", false, 0,
                 "this is a domain rule but has ip condition 0, 2"},
        RuleCase{"DomainAndEmptyDipRefused", R"({"outboundTag":"t","domains":["a.com"],"dip":[]})", false, 0, ""},
        RuleCase{"EmptyDipAlone", R"({"outboundTag":"t","dip":[]})", true, RULE_TYPE_DNS, ""},
        RuleCase{"Dip", R"({"outboundTag":"t","dip":["1.1.1.1"]})", true, RULE_TYPE_IP, ""},
        RuleCase{"NonStringDipElementStillMakesIp", R"({"outboundTag":"t","sip":[5]})", true, RULE_TYPE_IP, ""},
        RuleCase{"Negated53Domain", R"({"outboundTag":"t","dport":"!53","domains":["a.com"]})", true, RULE_TYPE_DOMAIN,
                 ""},
        RuleCase{"DomainsYieldingNothing", R"({"outboundTag":"t","domains":["full:", 7]})", true, RULE_TYPE_DNS, ""},
        RuleCase{"IsGameBoolIgnored", R"({"outboundTag":"t","isGame":true})", true, RULE_TYPE_DNS, ""},
        RuleCase{"IsGameUpperRefused", R"({"outboundTag":"t","isGame":"TRUE"})", false, 0,
                 "isGame config is invalid TRUE"}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

TEST(ParseRuleFields, ReadsEveryKey)
{
    rapidjson::Document rule = test::parseJson(R"({"outboundTag":"proxy","dport":"80,abc","sport":"1000-2000",
        "transportProtocol":" udp , tcp ,","appProtocol":"tls","isGame":"false","packetSize":3,
        "packetCount":2.0,"packetContent":"","domains":["x.com"]})");
    RoutingRuleConfigPtr record = RoutingConfigParser::ParseRule(rule);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->outboundTag, "proxy");
    ASSERT_TRUE(record->dport);
    // Of "80,abc" just the 80 survives: a piece that is no port is dropped without losing the rest
    // of the list.
    EXPECT_EQ(record->dport->size(), 1u);
    ASSERT_TRUE(record->sport);
    EXPECT_EQ((*record->sport)[0].high, 2000u);
    // Blanks around each name are trimmed, and the empty piece after the last comma adds no
    // element.
    EXPECT_EQ(record->transportProtocol, (std::vector<std::string>{"udp", "tcp"}));
    EXPECT_EQ(record->appProtocol, (std::vector<std::string>{"tls"}));
    EXPECT_EQ(record->isGame, "false");
    EXPECT_EQ(record->packetSize, 3u);
    // The JSON value 2.0 is a double and not an integer, so it is not taken and the field reads 0,
    // whereas the integer 3 above is kept.
    EXPECT_EQ(record->packetCount, 0u);
    EXPECT_EQ(record->domains.size(), 1u);

    rapidjson::Document numberPort = test::parseJson(R"({"outboundTag":"t","dport":80})");
    EXPECT_FALSE(RoutingConfigParser::ParseRule(numberPort)->dport);
    rapidjson::Document emptyPort = test::parseJson(R"({"outboundTag":"t","dport":""})");
    RoutingRuleConfigPtr empty = RoutingConfigParser::ParseRule(emptyPort);
    // A port key of the wrong type leaves the pointer null, as if absent, while an empty string
    // gives a list that exists but has no ranges. Code that reads dport has to tell the two apart.
    ASSERT_TRUE(empty->dport);
    EXPECT_TRUE(empty->dport->empty());
}

TEST(ParseRuleFields, DomainsYieldingNothingMatchNoHostInsteadOfEveryFlow)
{
    rapidjson::Document rule = test::parseJson(R"({"outboundTag":"deny","domains":["geosite:unknown-code","full:"]})");
    RoutingRuleConfigPtr record = RoutingConfigParser::ParseRule(rule);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->type, RULE_TYPE_DNS);
    EXPECT_TRUE(record->domains.empty());
    ConditionChanPtr chain = buildConditionChain(*record);
    ASSERT_TRUE(chain);
    RoutingContext flow;
    flow.tuple.dstPort = 443;
    flow.host = "anything.example";
    // The record holds no domains by now, yet the chain must still refuse the flow. If the domain
    // condition were simply left out, this "deny" rule would match every flow.
    EXPECT_FALSE(chain->match(flow));
    flow.skipMask = SKIP_DOMAINS;
    // With domains skipped the same flow matches, which shows that the domain condition alone
    // refused it above.
    EXPECT_TRUE(chain->match(flow));
}

TEST(RoutingConfigParserChain, LogsRefusedIndexAndKeepsOthers)
{
    kvtest::LogCapture log;
    rapidjson::Document config =
        test::parseJson(R"({"routing":{"rules":[{"outboundTag":""},{"outboundTag":"a"},{"outboundTag":"b"}]}})");
    auto routing = std::make_shared<RoutingConfig>();
    RoutingConfigParser(config, std::make_shared<OutboundManager>()).parse(routing);
    ASSERT_EQ(routing->rules.size(), 2u);
    EXPECT_EQ(routing->rules[0]->outboundTag, "a");
    // The logged number is the position in the JSON array. The refused entry was 0, so "a", at
    // position 1 in the document, has moved to index 0 of the parsed rules.
    EXPECT_TRUE(log.contains("ParseRule failed 0"));
}

struct DomainCase {
    const char* name;
    const char* text;
    int count;
    routercommon::Domain::Type type;
    const char* value;
};

class DomainEntry : public ::testing::TestWithParam<DomainCase> {};

TEST_P(DomainEntry, Parses)
{
    std::vector<DomainEntryPtr> entries = parseDomainEntry(GetParam().text);
    ASSERT_EQ(static_cast<int>(entries.size()), GetParam().count);
    // Rows that expect no entry, such as "full:", carry a type and value that are not compared.
    if (!entries.empty()) {
        EXPECT_EQ(entries[0]->type(), GetParam().type);
        EXPECT_EQ(entries[0]->value(), GetParam().value);
    }
}

// Prefixes are matched with regard to case, so "Keyword:tube" is kept whole as a root domain. A
// known prefix with nothing after it gives no entry, but an entirely empty text still gives one
// with an empty value.
INSTANTIATE_TEST_SUITE_P(
    Table, DomainEntry,
    ::testing::Values(DomainCase{"Regexp", "regexp:^a", 1, routercommon::Domain::Regex, "^a"},
                      DomainCase{"Domain", "domain:a.com", 1, routercommon::Domain::RootDomain, "a.com"},
                      DomainCase{"Bare", "a.com", 1, routercommon::Domain::RootDomain, "a.com"},
                      DomainCase{"Full", "full:a.com", 1, routercommon::Domain::Full, "a.com"},
                      DomainCase{"Keyword", "keyword:tube", 1, routercommon::Domain::Plain, "tube"},
                      DomainCase{"UpperPrefixIsDomain", "Keyword:tube", 1, routercommon::Domain::RootDomain,
                                 "Keyword:tube"},
                      DomainCase{"EmptyRest", "full:", 0, routercommon::Domain::Plain, ""},
                      DomainCase{"EmptyText", "", 1, routercommon::Domain::RootDomain, ""}),
    [](const ::testing::TestParamInfo<DomainCase>& info) { return info.param.name; });

} // namespace
} // namespace dispatcher
