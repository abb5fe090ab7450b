/*
 * Builds condition chains from rule records and checks which routing contexts they accept. Most
 * cases are table rows: a function fills in a rule record, a small Ctx describes the connection,
 * and the built chain must give the expected answer. Separate tests cover the number of
 * conditions, the refusal of bad records, the evaluation order within a chain and the hex decoding
 * that the payload cases rely on.
 */
#include "dispatcher/router/ConditionChainBuilder.h"

#include "dispatcher/router/DomainEntryParser.h"
#include "dispatcher/router/HexMatcher.h"
#include "dispatcher/router/PortListParser.h"
#include "helper/dispatcher/DispatcherTestSupport.h"

namespace dispatcher {
namespace {

using test::ipv4;

// A context with a few fields set; everything else is zero or empty.
struct Ctx {
    // Not 53, because a domain rule lets port 53 through without a host; with this default
    // DomainRuleNeedsHost really depends on the missing host.
    uint16_t dport = 80;
    uint16_t sport = 40000;
    uint32_t protocol = 6;
    const char* dip = "10.0.0.1";
    const char* host = "";
    const char* app = "";
    // Hex text, two digits per byte, decoded by makeContext.
    const char* payloadHex = "";
    int32_t packetCount = 0;
    uint8_t isGame = 0;
    // SKIP_* bits; a set bit makes the matching condition let the context pass, with the exception
    // shown by SkipStillAsksDnsPort.
    uint32_t skip = 0;
};

RoutingContext makeContext(const Ctx& c)
{
    RoutingContext context;
    context.tuple = {ipv4("192.168.0.2"), c.sport, ipv4(c.dip), c.dport, c.protocol};
    context.host = c.host;
    context.appProtocol = c.app;
    context.payloadBytes = hexToBytes(c.payloadHex);
    // Without bytes the payload member stays unset, which is the state SizeNeedsPayload tests.
    if (!context.payloadBytes.empty()) {
        context.payload = copyPacketBuffer(context.payloadBytes.data(), context.payloadBytes.size());
    }
    context.packetCount = c.packetCount;
    context.isGame = c.isGame;
    context.skipMask = c.skip;
    return context;
}

// Drops the parser's verdict: a text with a bad item would silently give just the ranges before
// it, so pass well-formed lists only.
PortRangeList ports(const char* text)
{
    PortRangeList list;
    parsePortList(list, text);
    return list;
}

struct ChainCase {
    const char* name;
    // Changes a record that already has an outbound tag; doing nothing leaves a rule with just its
    // type condition.
    std::function<void(RoutingRuleConfig&)> rule;
    Ctx context;
    bool expected;
};

class ConditionChain : public ::testing::TestWithParam<ChainCase> {};

// The chain must exist before it is matched, as buildConditionChain returns an empty pointer for a
// record it refuses.
TEST_P(ConditionChain, Matches)
{
    RoutingRuleConfig record;
    record.outboundTag = "t";
    GetParam().rule(record);
    ConditionChanPtr chain = buildConditionChain(record);
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->match(makeContext(GetParam().context)), GetParam().expected);
}

// The lambda keeps the bare pointer and parses it when the test runs, long after the table was
// built, so the text must be a string literal or live as long. The same holds for content().
auto dport(const char* text)
{
    return [text](RoutingRuleConfig& r) { r.dport = ports(text); };
}
// Sets the rule type too, so the type condition and the domain condition both have to accept the
// host. RejectedPatternNeverMatches shows that a refused pattern must not leave the rule open to
// the very host it spells.
auto domains(std::vector<std::string> entries, uint32_t type = RULE_TYPE_DOMAIN)
{
    // Captured by copy, since the parameters are gone by the time the rule is applied.
    return [entries, type](RoutingRuleConfig& r) {
        r.type = type;
        for (const std::string& e : entries) {
            // One text may expand to several entries, so each of them is added.
            for (DomainEntryPtr& d : parseDomainEntry(e)) {
                r.domains.push_back(d);
            }
        }
    };
}
// The text is either plain hex, searched for anywhere in the payload, or "offset:hex", which must
// sit exactly there. With 2:0a0b the payload 0a0b0a0b matches at byte 2, but five zero bytes
// followed by 0a0b do not, because the pattern then starts at byte 5. A bad offset or a second
// colon makes the condition reject.
auto content(const char* text)
{
    return [text](RoutingRuleConfig& r) { r.packetContent = text; };
}

// Skip rows use a context the rule would otherwise refuse, so a true result can come only from the
// skip bit. SKIP_DPORT lets port 80 pass a rule for 443 and port 53 pass !53, yet a rule for plain
// 53 still refuses port 80. A packet count is an upper limit: 3 accepts the third packet and
// refuses the fourth.
INSTANTIATE_TEST_SUITE_P(
    Table, ConditionChain,
    ::testing::Values(
        // Rule type alone accepts everything its type allows.
        ChainCase{"TagOnlyTakesAll", [](RoutingRuleConfig&) {}, Ctx{}, true},
        ChainCase{"DomainRuleNeedsHost", [](RoutingRuleConfig& r) { r.type = RULE_TYPE_DOMAIN; }, Ctx{}, false},
        ChainCase{"DomainRuleTakesDnsPort", [](RoutingRuleConfig& r) { r.type = RULE_TYPE_DOMAIN; }, Ctx{.dport = 53},
                  true},
        ChainCase{"IpRuleRefusesHost", [](RoutingRuleConfig& r) { r.type = RULE_TYPE_IP; }, Ctx{.host = "a.com"},
                  false},
        ChainCase{"SkipRuleType", [](RoutingRuleConfig& r) { r.type = RULE_TYPE_IP; },
                  Ctx{.host = "a.com", .skip = SKIP_RULE_TYPE}, true},
        // Ports.
        ChainCase{"Negated53Admits80", dport("!53"), Ctx{.dport = 80}, true},
        ChainCase{"Negated53Rejects53", dport("!53"), Ctx{.dport = 53}, false},
        ChainCase{"RangeLowEdge", dport("1000-2000"), Ctx{.dport = 1000}, true},
        ChainCase{"RangeHighEdge", dport("1000-2000"), Ctx{.dport = 2000}, true},
        ChainCase{"BelowRange", dport("1000-2000"), Ctx{.dport = 999}, false},
        ChainCase{"AboveRange", dport("1000-2000"), Ctx{.dport = 2001}, false},
        ChainCase{"ListEither", dport("53,443"), Ctx{.dport = 443}, true},
        ChainCase{"SkipPassesOtherPorts", dport("443"), Ctx{.dport = 80, .skip = SKIP_DPORT}, true},
        ChainCase{"SkipPassesNegatedDns", dport("!53"), Ctx{.dport = 53, .skip = SKIP_DPORT}, true},
        ChainCase{"SkipStillAsksDnsPort", dport("53"), Ctx{.dport = 80, .skip = SKIP_DPORT}, false},
        ChainCase{"EmptyPortListNeverMatches", [](RoutingRuleConfig& r) { r.dport = PortRangeList{}; }, Ctx{}, false},
        ChainCase{"SourcePort", [](RoutingRuleConfig& r) { r.sport = ports("40000"); }, Ctx{}, true},
        // Protocol names.
        ChainCase{"TransportUdp",
                  [](RoutingRuleConfig& r) {
                      // Protocol 17 is UDP, the first of the two names; one matching name is
                      // enough.
                      r.transportProtocol = {"udp", "tcp"};
                  },
                  Ctx{.protocol = 17}, true},
        ChainCase{"TransportNeverProtocol0",
                  [](RoutingRuleConfig& r) {
                      // Protocol number 0 must fit neither name, so a context without a known
                      // transport is refused.
                      r.transportProtocol = {"udp", "tcp"};
                  },
                  Ctx{.protocol = 0}, false},
        ChainCase{"TransportSkipped", [](RoutingRuleConfig& r) { r.transportProtocol = {"udp"}; },
                  Ctx{.protocol = 0, .skip = SKIP_TRANSPORT_PROTOCOL}, true},
        ChainCase{"AppProtocol", [](RoutingRuleConfig& r) { r.appProtocol = {"tls"}; }, Ctx{.app = "tls"}, true},
        ChainCase{"AppProtocolCaseSensitive", [](RoutingRuleConfig& r) { r.appProtocol = {"tls"}; }, Ctx{.app = "TLS"},
                  false},
        // Game flag.
        ChainCase{"IsGame", [](RoutingRuleConfig& r) { r.isGame = "true"; }, Ctx{.isGame = 1}, true},
        ChainCase{"IsNotGame", [](RoutingRuleConfig& r) { r.isGame = "true"; }, Ctx{.isGame = 0}, false},
        ChainCase{"IsGameSkipped", [](RoutingRuleConfig& r) { r.isGame = "false"; },
                  Ctx{.isGame = 1, .skip = SKIP_IS_GAME}, true},
        // Payload size, count and content.
        ChainCase{"SizeThree", [](RoutingRuleConfig& r) { r.packetSize = 3; }, Ctx{.payloadHex = "010203"}, true},
        ChainCase{"SizeNeedsPayload", [](RoutingRuleConfig& r) { r.packetSize = 3; }, Ctx{}, false},
        ChainCase{"CountUpTo3", [](RoutingRuleConfig& r) { r.packetCount = 3; }, Ctx{.packetCount = 3}, true},
        ChainCase{"CountNot4", [](RoutingRuleConfig& r) { r.packetCount = 3; }, Ctx{.packetCount = 4}, false},
        ChainCase{"ContentAnywhere", content("0a0b"), Ctx{.payloadHex = "ff000a0b"}, true},
        ChainCase{"ContentAtOffset", content("2:0a0b"), Ctx{.payloadHex = "0a0b0a0b"}, true},
        ChainCase{"ContentNotAtOffset", content("2:0a0b"),
                  Ctx{.payloadHex = "0000000000"
                                    "0a0b"},
                  false},
        ChainCase{"ContentBadOffset", content("x2:0a0b"), Ctx{.payloadHex = "0a0b0a0b"}, false},
        ChainCase{"ContentTwoColons", content("2:0a:0b"), Ctx{.payloadHex = "0a0b0a0b"}, false},
        ChainCase{"ContentHugeOffset", content("99999999999:0a"), Ctx{.payloadHex = "0a"}, false},
        // Domains; the context host is in matching form already.
        ChainCase{"DomainSuffix", domains({"example.com"}), Ctx{.host = "a.example.com"}, true},
        ChainCase{"DomainUpperPattern", domains({"domain:Example.COM"}), Ctx{.host = "example.com"}, true},
        ChainCase{"FullOnly", domains({"full:example.com"}), Ctx{.host = "a.example.com"}, false},
        ChainCase{"Keyword", domains({"keyword:tube"}), Ctx{.host = "www.youtube.com"}, true},
        ChainCase{"Regex", domains({"regexp:^ab[0-9]+\\.net$"}), Ctx{.host = "ab12.net"}, true},
        ChainCase{"RejectedPatternNeverMatches", domains({"exa_mple.com"}), Ctx{.host = "exa_mple.com"}, false},
        ChainCase{"RejectedPatternSkipped", domains({"exa_mple.com"}), Ctx{.host = "x", .skip = SKIP_DOMAINS}, true},
        // Addresses.
        ChainCase{"Dip",
                  [](RoutingRuleConfig& r) {
                      r.type = RULE_TYPE_IP;
                      r.dip = {"10.0.0.0/8"};
                  },
                  Ctx{}, true},
        ChainCase{"DipSkipped",
                  [](RoutingRuleConfig& r) {
                      r.type = RULE_TYPE_IP;
                      r.dip = {"11.0.0.0/8"};
                  },
                  Ctx{.skip = SKIP_DIP}, true},
        ChainCase{"SipIgnoresDipSkip",
                  [](RoutingRuleConfig& r) {
                      r.type = RULE_TYPE_IP;
                      // Holds the default destination but not the source 192.168.0.2. The row
                      // would turn true if the source condition read the destination address or
                      // obeyed the destination's skip bit.
                      r.sip = {"10.0.0.0/8"};
                  },
                  Ctx{.skip = SKIP_DIP}, false}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return info.param.name; });

// The eleven keys set below give one condition each, and the rule type adds the twelfth. That type
// condition is also why a rule with only a tag can match, as a chain with no conditions never
// does.
TEST(ConditionChainBuilder, AllKeysGiveTwelveConditions)
{
    RoutingRuleConfig record;
    record.isGame = "true";
    record.dport = ports("80");
    record.sport = ports("81");
    record.transportProtocol = {"tcp"};
    record.appProtocol = {"http"};
    record.packetSize = 3;
    record.packetCount = 2;
    record.packetContent = "00";
    record.domains = parseDomainEntry("a.com");
    record.dip = {"10.0.0.1"};
    record.sip = {"10.0.0.2"};
    ConditionChanPtr chain = buildConditionChain(record);
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->size(), 12u);
}

// A refused record must yield no chain at all and log the reason, rather than a chain that lacks
// the bad part and so matches differently.
TEST(ConditionChainBuilder, RefusesUnknownTypeAndBadAddresses)
{
    kvtest::LogCapture log;
    RoutingRuleConfig record;
    record.type = 3;
    EXPECT_FALSE(buildConditionChain(record));
    EXPECT_TRUE(log.contains("illegal rule type 3"));

    // Restores a valid type, so the second refusal can come only from the address list.
    record.type = RULE_TYPE_IP;
    record.outboundTag = "proxy";
    // The good first entry does not save the rule; one bad entry refuses the whole record, and the
    // log names that entry.
    record.dip = {"10.0.0.0/8", "10.0.0.300"};
    EXPECT_FALSE(buildConditionChain(record));
    EXPECT_TRUE(log.contains("rule to proxy refused, bad dip entry \"10.0.0.300\""));
}

// Appended conditions are asked in order and all must accept. An empty chain answers false, not
// the true that "all of none" would suggest.
TEST(ConditionChan, EmptyNeverMatchesAndFirstRejectionStops)
{
    RoutingContext context;
    EXPECT_FALSE(ConditionChan().match(context));

    struct Counting : Condition {
        // Mutable because match() is const but still has to count its calls.
        mutable int calls = 0;
        bool answer;
        explicit Counting(bool a) : answer(a) {}
        bool match(const RoutingContext&) const override
        {
            ++calls;
            return answer;
        }
    };
    auto first = std::make_shared<Counting>(false);
    auto second = std::make_shared<Counting>(true);
    ConditionChan chain;
    chain.append(first);
    chain.append(second);
    EXPECT_FALSE(chain.match(context));
    // Zero calls prove that the rejection by the first condition ended the walk; the false result
    // alone would not show it.
    EXPECT_EQ(second->calls, 0);
}

// Digits are paired from the left and a leftover digit becomes a byte of its own: "abc" gives ab
// and 0c, not 0a and bc. Both letter cases are read, and characters that are not hex digits count
// as zero, so "zz" gives 00 instead of an error.
TEST(HexMatcher, HexToBytes)
{
    EXPECT_EQ(hexToBytes("abc"), (std::vector<uint8_t>{0xab, 0x0c}));
    EXPECT_EQ(hexToBytes("0A0b"), (std::vector<uint8_t>{0x0a, 0x0b}));
    EXPECT_EQ(hexToBytes("zz1f"), (std::vector<uint8_t>{0x00, 0x1f}));
    EXPECT_EQ(hexToBytes("f"), (std::vector<uint8_t>{0x0f}));
}

} // namespace
} // namespace dispatcher
