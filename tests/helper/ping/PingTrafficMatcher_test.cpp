// The latency-traffic rules, driven through their public entries: a "pingTrafficMatch" document
// in (init), match decisions for flows out.
#include "ping/PingTrafficMatcher.h"

#include <gtest/gtest.h>

#include <optional>

#include "common/ClientConfigure.h"
#include "common/ip/IPv4Addr.h"
#include "helper/dispatcher/DispatcherTestSupport.h"

namespace kvproxy {
namespace {

constexpr uint32_t kMainGame = 7;
// The byte count that applies when no rule gives a threshold: a flow matches at exactly this value
// and not one byte below.
constexpr uint32_t kDefault = PingTrafficRule::kDefaultThreshold;

// One decision to check. The last two fields have defaults, so most rows leave them out and mean a
// flow of the main game without a source endpoint; a row that sets gameId must also spell out
// source, as in the row with nullptr and 8.
struct Flow {
    const char* address;
    uint16_t port;
    uint8_t protocol;
    uint32_t bytes;
    bool expected;
    const char* source = nullptr; // "address:port" of the flow's source endpoint, or none
    uint32_t gameId = kMainGame;
};

// The init result and the enabled state are separate fields because they can differ: a document
// with "enable": true and a malformed "rules" fails init yet leaves the matcher enabled.
struct MatchCase {
    const char* name;
    std::vector<const char*> documents; // profiles read in order
    bool lastInitOk;
    bool enabled;
    std::vector<Flow> flows;
};

// Failure output names the case rather than dumping its bytes.
void PrintTo(const MatchCase& c, std::ostream* os)
{
    *os << c.name;
}

std::shared_ptr<EndPointAdapter> endpointOf(const std::string& address, uint16_t port, uint8_t protocol,
                                            uint32_t gameId)
{
    auto endpoint =
        std::make_shared<EndPointAdapter>(IPv4::readAddress(address).value_or(0), port, protocol, "tunnel", 0, 0);
    // The game id decides only where no rules are configured; with rules, a flow of game 99
    // matches like any other.
    endpoint->setGameId(gameId);
    return endpoint;
}

class PingTrafficMatcherTest : public ::testing::TestWithParam<MatchCase> {
protected:
    // Both singletons are reset before and after each case. Rules pile up in the matcher with
    // every init, so one left over from another case would change the decisions here.
    void SetUp() override
    {
        Singleton<ClientConfigure>::resetInstance();
        // Flows default to this same id; without it the cases that have no rules could not
        // recognise the main game.
        Singleton<ClientConfigure>::instance()->defaultConfig().m_gameId = kMainGame;
        Singleton<PingTrafficMatcher>::resetInstance();
    }
    void TearDown() override
    {
        Singleton<PingTrafficMatcher>::resetInstance();
        Singleton<ClientConfigure>::resetInstance();
    }
};

TEST_P(PingTrafficMatcherTest, DecidesFlowsByTheConfiguredRules)
{
    const MatchCase& c = GetParam();
    PingTrafficMatcher* matcher = Singleton<PingTrafficMatcher>::instance();
    bool ok = true;
    for (const char* text : c.documents) {
        // The document is destroyed at the end of each pass, while the flows are decided later, so
        // the rules must not point into its text.
        rapidjson::Document document = dispatcher::test::parseJson(text);
        // Overwritten on every pass: only the result of the last profile is compared.
        ok = matcher->init(document);
    }
    EXPECT_EQ(ok, c.lastInitOk);
    // The error flag must mirror the last init, in both directions.
    EXPECT_EQ(matcher->isConfigError(), !c.lastInitOk);
    EXPECT_EQ(matcher->isEnable(), c.enabled);
    for (const Flow& flow : c.flows) {
        std::shared_ptr<EndPointAdapter> source;
        // A row without a source passes a null pointer, which is a case of its own: a rule with
        // source conditions then refuses the flow.
        if (flow.source != nullptr) {
            const std::string text = flow.source;
            // Splitting at the first colon works because the rows use IPv4 sources only.
            const size_t colon = text.find(':');
            source = endpointOf(text.substr(0, colon), static_cast<uint16_t>(std::stoi(text.substr(colon + 1))),
                                flow.protocol, flow.gameId);
        }
        // The source carries the same protocol and game id as the destination, so a row can vary
        // only its address and port.
        EXPECT_EQ(matcher->match(*endpointOf(flow.address, flow.port, flow.protocol, flow.gameId), source, flow.bytes),
                  flow.expected)
            << flow.address << ":" << flow.port << " proto " << int(flow.protocol) << " bytes " << flow.bytes
            << " source " << (flow.source ? flow.source : "none");
    }
}

// The protocol word is in capitals and must still mean 17. The port range includes both ends, so
// 27015 matches and 27031 does not. The "feature" object does not affect the decision: the flows
// match on header and bytes alone.
const char* const kSteamLike = R"({"enable": true, "rules": [{"threshold": 1000, "matchs": [
    {"header": {"protocol": "UDP", "destPort": ["27015-27030"]}, "feature": {"x": 1}}]}]})";

// "enable" is judged before "rules": a missing or non-boolean value leaves the matcher off,
// whereas a fault in the rules leaves it on with the error set. An unknown protocol word such as
// "sctp" puts no limit on the protocol, so port 5000 matches for 6 and 17 alike. An entry without
// a header ignores its rule's threshold: with 5 configured, 5 bytes are refused and the default
// count is needed. A reversed range such as "10-9" is no error; init succeeds and the condition
// simply never holds.
INSTANTIATE_TEST_SUITE_P(
    PingTraffic, PingTrafficMatcherTest,
    ::testing::Values(
        // Without rules: the main game's flows once 2 MiB passed.
        MatchCase{"noRulesMainGame",
                  {R"({"enable": true})"},
                  true,
                  true,
                  {{"1.2.3.4", 80, 6, kDefault, true},
                   {"1.2.3.4", 80, 6, kDefault - 1, false},
                   {"1.2.3.4", 80, 6, kDefault, false, nullptr, 8}}},
        MatchCase{
            "emptyRules", {R"({"enable": true, "rules": []})"}, true, true, {{"1.2.3.4", 80, 17, kDefault, true}}},
        MatchCase{"disabledWithRules",
                  {R"({"enable": false, "rules": [{"matchs": []}]})"},
                  true,
                  false,
                  {{"1.2.3.4", 80, 17, 0xFFFFFFFF, false}}},
        MatchCase{"enableMissing", {R"({"rules": []})"}, false, false, {{"1.2.3.4", 80, 17, kDefault, false}}},
        MatchCase{"enableNumber", {R"({"enable": 1})"}, false, false, {}},
        MatchCase{"enableString", {R"({"enable": "true"})"}, false, false, {}},
        MatchCase{"notObject", {R"([1])"}, false, false, {}},
        MatchCase{"rulesNotArray", {R"({"enable": true, "rules": {}})"}, false, true, {}},
        MatchCase{"ruleNotObject", {R"({"enable": true, "rules": [3]})"}, false, true, {}},
        MatchCase{"matchsNotArray", {R"({"enable": true, "rules": [{"matchs": 1}]})"}, false, true, {}},
        MatchCase{"headerWithoutProtocol",
                  {R"({"enable": true, "rules": [{"matchs": [{"header": {"destPort": ["1"]}}]}]})"},
                  false,
                  true,
                  {}},
        MatchCase{"portListOfNumbers",
                  {R"({"enable": true, "rules": [{"matchs": [{"header": {"protocol": "udp", "destPort": [80]}}]}]})"},
                  false,
                  true,
                  {}},
        MatchCase{"udpRangeThreshold",
                  {kSteamLike},
                  true,
                  true,
                  {{"9.9.9.9", 27020, 17, 1000, true},
                   {"9.9.9.9", 27020, 17, 999, false},
                   {"9.9.9.9", 27020, 6, 0xFFFFFFFF, false},
                   {"9.9.9.9", 27031, 17, 0xFFFFFFFF, false},
                   // Any game: the rules name the traffic, not the game.
                   {"9.9.9.9", 27015, 17, 1000, true, nullptr, 99}}},
        MatchCase{"tcpInCapitalsAndUnknownWord",
                  {R"({"enable": true, "rules": [{"threshold": 1, "matchs": [
                        {"header": {"protocol": "TCP", "destPort": ["443"]}},
                        {"header": {"protocol": "sctp", "destPort": ["5000"]}}]}]})"},
                  true,
                  true,
                  {{"1.1.1.1", 443, 6, 1, true},
                   {"1.1.1.1", 443, 17, 1, false},
                   {"1.1.1.1", 5000, 17, 1, true},
                   {"1.1.1.1", 5000, 6, 1, true}}},
        MatchCase{"destinationAddresses",
                  {R"({"enable": true, "rules": [{"threshold": 0, "matchs": [
                        {"header": {"protocol": "udp", "destIp": ["10.0.0.0/8", "192.168.1.7"]}}]}]})"},
                  true,
                  true,
                  {{"10.1.2.3", 1, 17, 0, true},
                   {"11.0.0.1", 1, 17, 0, false},
                   {"192.168.1.7", 1, 17, 0, true},
                   {"192.168.1.8", 1, 17, 0, false}}},
        MatchCase{"everyAddress",
                  {R"({"enable": true, "rules": [{"threshold": 0, "matchs": [
                        {"header": {"protocol": "any", "destIp": ["0.0.0.0/0"]}}]}]})"},
                  true,
                  true,
                  {{"203.0.113.9", 1, 17, 0, true}, {"1.0.0.1", 9, 6, 0, true}}},
        // Invalid conditions stay and never hold: the entry can never match.
        MatchCase{"invalidConditionsNeverHold",
                  {R"({"enable": true, "rules": [{"threshold": 0, "matchs": [
                        {"header": {"protocol": "udp", "destIp": ["10.0.0", "300.1.1.1", "a.b.c.d",
                            "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/x"]}},
                        {"header": {"protocol": "udp", "destPort": ["10-9", "65530", "x", "1-", ""]}}]}]})"},
                  true,
                  true,
                  {{"10.0.0.1", 10, 17, 0xFFFFFFFF, false},
                   {"300.1.1.1", 65530, 17, 0xFFFFFFFF, false},
                   {"10.0.0.0", 9, 17, 0xFFFFFFFF, false}}},
        MatchCase{"portRangeBounds",
                  {R"({"enable": true, "rules": [{"threshold": 0, "matchs": [
                        {"header": {"protocol": "udp", "destPort": ["9-10", "65525"]}}]}]})"},
                  true,
                  true,
                  {{"1.1.1.1", 9, 17, 0, true},
                   {"1.1.1.1", 10, 17, 0, true},
                   {"1.1.1.1", 11, 17, 0, false},
                   {"1.1.1.1", 8, 17, 0, false},
                   {"1.1.1.1", 65525, 17, 0, true}}},
        MatchCase{"sourceConditions",
                  {R"({"enable": true, "rules": [{"threshold": 0, "matchs": [
                        {"header": {"protocol": "udp", "srcIp": ["192.168.0.0/16"], "srcPort": ["5000-6000"]}}]}]})"},
                  true,
                  true,
                  {{"1.1.1.1", 1, 17, 0, false},
                   {"1.1.1.1", 1, 17, 0, true, "192.168.3.4:5500"},
                   {"1.1.1.1", 1, 17, 0, false, "192.168.3.4:7000"},
                   {"1.1.1.1", 1, 17, 0, false, "10.0.0.1:5500"}}},
        MatchCase{"entriesWithoutHeaderFireAtTheDefault",
                  {R"({"enable": true, "rules": [{"threshold": 5, "matchs": [{"feature": 1}, {}]}]})"},
                  true,
                  true,
                  {{"1.1.1.1", 1, 17, 5, false}, {"1.1.1.1", 1, 17, kDefault, true}}},
        // An entry matching below its threshold does not end the search.
        MatchCase{"laterRuleStillFires",
                  {R"({"enable": true, "rules": [
                        {"threshold": 5000, "matchs": [{"header": {"protocol": "udp", "destPort": ["7000"]}}]},
                        {"threshold": 100, "matchs": [{"header": {"protocol": "udp", "destIp": ["5.5.5.5"]}}]}]})"},
                  true,
                  true,
                  {{"5.5.5.5", 7000, 17, 100, true}, {"5.5.5.6", 7000, 17, 100, false}}},
        // Rules of every profile stay in force; a later broken profile keeps them but stops matching
        // through the error flag the sessions read.
        MatchCase{"twoProfilesAppend",
                  {R"({"enable": true, "rules": [{"threshold": 0, "matchs": [{"header": {"protocol": "udp",
                        "destPort": ["1"]}}]}]})",
                   R"({"enable": true, "rules": [{"threshold": 0, "matchs": [{"header": {"protocol": "udp",
                        "destPort": ["2"]}}]}]})"},
                  true,
                  true,
                  {{"1.1.1.1", 1, 17, 0, true}, {"1.1.1.1", 2, 17, 0, true}, {"1.1.1.1", 3, 17, 0, false}}}),
    [](const ::testing::TestParamInfo<MatchCase>& info) { return info.param.name; });

TEST(PingTrafficMatcherRules, AProfileThatFailsHalfWayKeepsTheRulesItCompleted)
{
    // A matcher of its own rather than the singleton, so no reset is needed around this test.
    PingTrafficMatcher matcher;
    rapidjson::Document document = dispatcher::test::parseJson(
        R"({"enable": true, "rules": [{"matchs": [{"header": {"protocol": "udp"}}]}, {"matchs": [7]}]})");
    // The first rule is complete; the second fails because its entry is the number 7 and not an
    // object.
    EXPECT_FALSE(matcher.init(document));
    EXPECT_TRUE(matcher.isConfigError());
    // Rules are added one by one as they are read, so the failure does not roll back the first.
    EXPECT_EQ(matcher.rules().size(), 1u);
    rapidjson::Document good = dispatcher::test::parseJson(R"({"enable": true})");
    // A later valid profile clears the error but not the rules. It brings none itself, so the
    // count stays at 1 and the rule kept from the failed profile is in force again.
    EXPECT_TRUE(matcher.init(good));
    EXPECT_FALSE(matcher.isConfigError());
    EXPECT_EQ(matcher.rules().size(), 1u);
}

} // namespace
} // namespace kvproxy
