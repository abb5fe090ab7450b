/*
 * Builds a DefaultDispatcher from divert JSON and checks what it decides for flows and DNS
 * questions. For a flow, a test wraps the remote endpoint in a routing context and an outbound
 * context and calls Dispatch; the divert type is then read from the endpoint, the flags and the
 * nested dispatcher from the outbound context. DNS questions go through DispatchDnsRequest, which
 * returns the decision as text. Configuration errors show up as log lines, so a log capture has to
 * exist before the dispatcher it watches is constructed. The cn2 link states live in a
 * process-wide singleton, so tests that change them also affect what later tests see.
 */
#include "dispatcher/DefaultDispatcher.h"

#include "common/ClientConfigure.h"
#include "dispatcher/DeepCheckDispatcher.h"
#include "dispatcher/router/HexMatcher.h"
#include "helper/dispatcher/DispatcherTestSupport.h"

namespace dispatcher {
namespace {

using test::endpoint;

const char* const kDivert = R"({
  "defaultRoutingHandler": "tunnel", "defaultDnsHandler": "local", "defaultDomainHandler": "tunnel",
  "dispatcher": {
    "outbounds": [
      {"tag": "direct", "handler": "local"},
      {"tag": "proxy", "handler": "tunnel"},
      {"tag": "cn2", "handler": "tunnel", "setting": {"divertType": "cn2"}},
      {"tag": "cn2dl", "handler": "tunnel", "setting": {"divertType": "cn2_download"}},
      {"tag": "deny", "handler": "block"},
      {"tag": "inspect", "handler": "deepCheck", "setting": {
        "routing": {"rules": [{"outboundTag": "r1", "packetCount": 3}]},
        "outbounds": [{"tag": "r1", "handler": "response", "setting": {"type": "echo", "delay": 30}}]}}
    ],
    "routing": {"rules": [
      {"outboundTag": "deny", "domains": ["full:ads.example.com", "keyword:tracker"]},
      {"outboundTag": "inspect", "dport": "3074", "transportProtocol": "udp"},
      {"outboundTag": "proxy", "dport": "3074", "transportProtocol": "udp"},
      {"outboundTag": "direct", "dip": ["192.168.0.0/16", "10.0.0.300"]},
      {"outboundTag": "direct", "dip": ["192.168.0.0/16"]},
      {"outboundTag": "cn2", "dport": "7000"},
      {"outboundTag": "cn2dl", "dport": "7001"}
    ]}
  }
})";

// A DNS query for "ads.example.com".
const char* const kAdsQuery = "abcd0100000100000000000003616473076578616d706c6503636f6d0000010001";

// Turns hex text into a packet buffer. The decoded vector ends with this call, so the buffer must
// hold the bytes itself.
PacketBufferPtr bytes(const char* hex)
{
    std::vector<uint8_t> b = hexToBytes(hex);
    return copyPacketBuffer(b.data(), b.size());
}

// The log capture is a member, so it is running before SetUp builds the dispatcher and also holds
// the lines written during construction. Members are destroyed in reverse order: the dispatcher
// goes first, then the document it was built from, then the capture.
class DefaultDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_document = test::parseJson(kDivert);
        m_dispatcher = std::make_shared<DefaultDispatcher>(m_document);
    }
    // The link states outlive the fixture, so they are put back to down and disabled; otherwise
    // the next test would inherit them and its cn2 fallbacks would not happen.
    void TearDown() override { setCn2(false, false, false); }

    // The cn2 path states of the main game's record.
    static void setCn2(bool connected, bool downloadConnected, bool downloadEnabled)
    {
        // Taken by reference so the writes land in the shared record that the dispatcher consults,
        // not in a copy.
        kvproxy::ClientConfig& game = kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->getGameConfig(0);
        game.m_cn2Connected = connected;
        game.m_cn2DownloadConnected = downloadConnected;
        game.m_cn2DownloadEnabled = downloadEnabled;
    }

    kvtest::LogCapture m_log;
    rapidjson::Document m_document;
    std::shared_ptr<DefaultDispatcher> m_dispatcher;
};

// One flow and the decision expected for it. An empty host stands for a flow without a host name,
// and nested tells whether a deep-check dispatcher must be attached for later packets.
struct FlowCase {
    const char* name;
    const char* dip;
    uint16_t dport;
    uint8_t protocol;
    const char* host;
    const char* divert;
    uint32_t flags;
    bool nested;
};

// Uses WithParamInterface rather than TestWithParam because the fixture already derives from
// ::testing::Test, and a second Test base would be ambiguous.
class Dispatch : public DefaultDispatcherTest, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(Dispatch, ChoosesOutbound)
{
    const FlowCase& c = GetParam();
    auto remote = endpoint(c.dip, c.dport, c.protocol);
    RoutingContextPtr routing = CreateRoutingContext(endpoint("10.8.0.2", 50000, c.protocol), remote, nullptr, c.host);
    // Shares the endpoint with the routing context, which is why the decision can be read back
    // from remote after the call.
    auto outbound = std::make_shared<OutboundContext>(remote);
    m_dispatcher->Dispatch(routing, outbound);
    EXPECT_EQ(remote->divertType(), c.divert);
    EXPECT_EQ(outbound->flags, c.flags);
    EXPECT_EQ(outbound->nextDispatcher != nullptr, c.nested);
    // The configured defaults catch whatever no rule claims, so no row may end with the unmatched
    // error.
    EXPECT_FALSE(m_log.contains("No values were matched!!!"));
}

// DeepCheckThenTunnel shows the two passes: UDP 3074 hits "inspect", which sets the deep-check bit
// and the nested dispatcher, then "proxy" adds the forward bit, so both bits are expected
// together. The three default rows differ by host and port: with no host, TCP 443 takes the
// routing default and UDP 53 the DNS default, while a host no rule knows takes the domain default.
// The last two rows rely on the cn2 links being down: port 7000 falls back to the tunnel, port
// 7001 to local.
INSTANTIATE_TEST_SUITE_P(
    Table, Dispatch,
    ::testing::Values(
        FlowCase{"BlockedHost", "93.184.216.34", 443, 6, "ads.example.com", "block", OUTBOUND_BLOCK, false},
        FlowCase{"HostCaseAndRootDotIgnored", "93.184.216.34", 443, 6, "ADS.Example.COM.", "block", OUTBOUND_BLOCK,
                 false},
        FlowCase{"KeywordUpperCase", "93.184.216.34", 443, 6, "cdn.TRACKER.net", "block", OUTBOUND_BLOCK, false},
        FlowCase{"DeepCheckThenTunnel", "203.0.113.5", 3074, 17, "", "tunnel", OUTBOUND_DEEP_CHECK | OUTBOUND_FORWARD,
                 true},
        FlowCase{"LanDirectDespiteBadSiblingRule", "192.168.1.1", 80, 6, "", "local", OUTBOUND_FORWARD, false},
        FlowCase{"DefaultRouting", "8.8.4.4", 443, 6, "", "tunnel", OUTBOUND_FORWARD, false},
        FlowCase{"DefaultDomain", "8.8.4.4", 443, 6, "unknown.org", "tunnel", OUTBOUND_FORWARD, false},
        FlowCase{"DefaultDns", "8.8.4.4", 53, 17, "", "local", OUTBOUND_FORWARD, false},
        FlowCase{"Cn2DownGoesTunnel", "8.8.4.4", 7000, 6, "", "tunnel", OUTBOUND_FORWARD, false},
        FlowCase{"Cn2DownloadDownGoesLocal", "8.8.4.4", 7001, 6, "", "local", OUTBOUND_FORWARD, false}),
    [](const ::testing::TestParamInfo<FlowCase>& info) { return info.param.name; });

// One unreadable address refuses its whole rule, including the valid range beside it, but not the
// configuration: the router still exists and the refusal is logged with the tag and the entry at
// fault.
TEST_F(DefaultDispatcherTest, BadAddressRuleIsSkippedNotThrown)
{
    EXPECT_TRUE(m_dispatcher->hasRouter());
    EXPECT_TRUE(m_log.contains("rule to direct refused, bad dip entry \"10.0.0.300\""));
}

TEST_F(DefaultDispatcherTest, Cn2UpKeepsCn2AndDownloadStepIsNotRepeated)
{
    // The main link is up and the download link is down. Port 7000 names plain cn2, so the
    // download states must not matter to it.
    setCn2(true, false, true);
    auto remote = endpoint("8.8.4.4", 7000, 6);
    m_dispatcher->Dispatch(CreateRoutingContext(nullptr, remote, nullptr, ""),
                           std::make_shared<OutboundContext>(remote));
    EXPECT_EQ(remote->divertType(), "cn2");

    // The states are swapped: main link down, download link up and switched on. Port 7001 keeps
    // its download path, so that path does not depend on the main link.
    setCn2(false, true, true);
    auto download = endpoint("8.8.4.4", 7001, 6);
    m_dispatcher->Dispatch(CreateRoutingContext(nullptr, download, nullptr, ""),
                           std::make_shared<OutboundContext>(download));
    EXPECT_EQ(download->divertType(), "cn2_download");
    // Now the link is still up but the switch is off, and that alone must send the flow local. The
    // same endpoint is used again, still holding "cn2_download" from the call before, so the
    // result also shows that a new dispatch overwrites the old divert type. Clearing the log makes
    // the counts below cover this call alone.
    setCn2(false, true, false);
    m_log.clear();
    m_dispatcher->Dispatch(CreateRoutingContext(nullptr, download, nullptr, ""),
                           std::make_shared<OutboundContext>(download));
    EXPECT_EQ(download->divertType(), "local");
    EXPECT_EQ(test::countLines(m_log, "cn2 download is down, to local"), 1u);
    // The download fallback ends at local. A line about the tunnel here would mean the flow had
    // also gone through the fallback meant for plain cn2.
    EXPECT_EQ(test::countLines(m_log, "cn2 is down, to tunnel"), 0u);
}

// The download path's switch (the engine's control messages) holds for every game: a game with
// a record of its own and its download link up still sends its flows local while it is off.
TEST_F(DefaultDispatcherTest, TheDownloadSwitchHoldsForEveryGame)
{
    kvproxy::ClientConfigure* config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
    // Gives game 7 a record of its own, so its link state is looked up there and not in the main
    // game's record.
    config->addGameConfig(7);
    config->getGameConfig(7).m_cn2DownloadConnected = true;
    for (const bool enabled : {false, true}) {
        // The switch is written to the default record, never to game 7's, and still has to decide
        // for game 7. Off is tried first, then on, with the link up both times, so the switch is
        // the one thing that changes the result.
        config->defaultConfig().m_cn2DownloadEnabled = enabled;
        auto download = endpoint("8.8.4.4", 7001, 6);
        RoutingContextPtr routing = CreateRoutingContext(nullptr, download, nullptr, "");
        // CreateRoutingContext takes the game id from the destination endpoint, which was not
        // given one here, so the id is set on the context before dispatching.
        routing->gameId = 7;
        m_dispatcher->Dispatch(routing, std::make_shared<OutboundContext>(download));
        EXPECT_EQ(download->divertType(), enabled ? "cn2_download" : "local") << "switch " << enabled;
    }
    // The record stays in the singleton after the test, so its link is marked down again. The
    // fixture's reset covers the main game alone.
    config->getGameConfig(7).m_cn2DownloadConnected = false;
}

// The first dispatch attaches the nested dispatcher; after that, packets are judged one at a time
// by their ordinal. The nested rule has a packetCount of 3, so packets 1 to 3 get the echo flag
// with a delay of 30 and packet 4 matches nothing, leaving flags and delay at 0.
TEST_F(DefaultDispatcherTest, NestedDispatcherJudgesLaterPackets)
{
    auto remote = endpoint("203.0.113.5", 3074, 17);
    auto outbound = std::make_shared<OutboundContext>(remote);
    m_dispatcher->Dispatch(CreateRoutingContext(nullptr, remote, nullptr, ""), outbound);
    // Fatal on failure, because the loop dereferences this pointer.
    ASSERT_TRUE(outbound->nextDispatcher);
    for (uint32_t packet = 1; packet <= 4; ++packet) {
        // A fresh context for each packet: flags accumulate by OR, so reusing one would carry the
        // echo bit of packet 3 into packet 4 and hide the end of the rule.
        auto perPacket = std::make_shared<OutboundContext>();
        perPacket->buffer = bytes("0102");
        outbound->nextDispatcher->Dispatch(std::make_shared<RoutingContext>(remote, "", perPacket->buffer, packet),
                                           perPacket);
        EXPECT_EQ(perPacket->flags, packet <= 3 ? uint32_t{OUTBOUND_ECHO_RESPONSE} : 0u) << packet;
        EXPECT_EQ(perPacket->delay, packet <= 3 ? 30u : 0u) << packet;
    }
}

// Dispatch sends this same address local through the "direct" rule. CheckNoLocalDispatch passes
// over that answer and goes on; no configured tunnel rule fits TCP port 80, so the tunnel comes
// from the routing default. The flags must hold the forward bit and nothing else.
TEST_F(DefaultDispatcherTest, CheckNoLocalPrefersLaterTunnelRule)
{
    auto remote = endpoint("192.168.1.1", 80, 6);
    auto outbound = std::make_shared<OutboundContext>(remote);
    m_dispatcher->CheckNoLocalDispatch(CreateRoutingContext(nullptr, remote, nullptr, ""), outbound);
    EXPECT_EQ(remote->divertType(), "tunnel");
    EXPECT_EQ(outbound->flags, uint32_t{OUTBOUND_FORWARD});
}

TEST_F(DefaultDispatcherTest, DnsRequests)
{
    // With no host given, the name is decoded from the query itself, and ads.example.com meets the
    // "deny" rule.
    EXPECT_EQ(DispatchDnsRequest(m_dispatcher, "", bytes(kAdsQuery), 0), "block");
    EXPECT_TRUE(m_log.contains("dns dispatches end the session udp 0.0.0.0, host:"));
    EXPECT_EQ(DispatchDnsRequest(m_dispatcher, "www.example.org", bytes(kAdsQuery), 0), "local");
    EXPECT_EQ(DispatchDnsRequest(m_dispatcher, "Ads.Example.com", nullptr, 0), "block");
    // Without a dispatcher the call does not fail: it logs the game id and host and answers
    // "local".
    EXPECT_EQ(DispatchDnsRequest(nullptr, "x.org", nullptr, 7), "local");
    EXPECT_TRUE(m_log.contains("DispatchDnsRequest ctx error or don't have disaptcher for game:7, host:x.org-->x.org"));
}

// One divert document, the log text it must cause and whether a router must exist afterwards.
struct ConfigCase {
    const char* name;
    const char* divert;
    const char* expectedLog; // "" for: no error line at all
    bool router;
};

class DispatcherConfig : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(DispatcherConfig, LogsWhatItCouldNotBuild)
{
    // Must come before the dispatcher, since the errors checked below are written while it is
    // constructed.
    kvtest::LogCapture log;
    rapidjson::Document divert = test::parseJson(GetParam().divert);
    auto dispatcher = std::make_shared<DefaultDispatcher>(divert);
    EXPECT_EQ(dispatcher->hasRouter(), GetParam().router);
    // An empty text is found in every log, so a contains check could not fail. This case looks for
    // the absence of error lines instead.
    if (*GetParam().expectedLog == '\0') {
        EXPECT_EQ(log.text().find("[error]"), std::string::npos) << log.text();
    } else {
        EXPECT_TRUE(log.contains(GetParam().expectedLog)) << GetParam().expectedLog;
    }
}

// The three mandatory defaults as a bare string literal without braces. It has to stay a literal,
// because the tables join it to its neighbours by literal concatenation, and each use supplies the
// braces and any further keys.
#define KV_DEFAULTS R"("defaultRoutingHandler":"tunnel","defaultDnsHandler":"local","defaultDomainHandler":"tunnel")"

// Two kinds of failure are kept apart. A missing or empty default leaves no router, and the
// message lists routing, DNS and domain in that order: with just the DNS handler empty it reads
// 1,0,1. Trouble inside "dispatcher" is logged, but the router stays because the defaults can
// still serve. "response" is a deep-check handler, so the main dispatcher refuses it.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatcherConfig,
    ::testing::Values(
        ConfigCase{"DefaultsOnly", "{" KV_DEFAULTS "}", "", true},
        ConfigCase{"EmptyDnsHandler",
                   R"({"defaultRoutingHandler":"tunnel","defaultDnsHandler":"","defaultDomainHandler":"local"})",
                   "all configuration needs to specify a default value! 1,0,1", false},
        ConfigCase{"NotAnObject", "[]", "all configuration needs to specify a default value! 0,0,0", false},
        ConfigCase{"NoOutbounds", "{" KV_DEFAULTS R"(,"dispatcher":{"routing":{}}})", "Dispatcher config no outbounds",
                   true},
        ConfigCase{"NoRouting", "{" KV_DEFAULTS R"(,"dispatcher":{"outbounds":[]}})", "Dispatcher config no routing",
                   true},
        ConfigCase{"InvalidEntry", "{" KV_DEFAULTS R"(,"dispatcher":{"outbounds":[{"handler":"local"}],"routing":{}}})",
                   R"(this outboound is invalid {"handler":"local"})", true},
        ConfigCase{"DeepFamilyInMain",
                   "{" KV_DEFAULTS R"(,"dispatcher":{"outbounds":[{"tag":"r","handler":"response"}],"routing":{}}})",
                   "this handler do not support response", true}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) { return info.param.name; });

// Two of the three defaults are missing, so no router is built. Dispatch then logs and returns
// with the flags still 0, and DNS questions get "local" even though the routing default named the
// tunnel.
TEST(DispatcherWithoutRouter, DoesNothingAndDnsAnswersLocal)
{
    kvtest::LogCapture log;
    rapidjson::Document divert = test::parseJson(R"({"defaultRoutingHandler":"tunnel"})");
    auto dispatcher = std::make_shared<DefaultDispatcher>(divert);
    auto remote = endpoint("1.1.1.1", 80, 6);
    auto outbound = std::make_shared<OutboundContext>(remote);
    dispatcher->Dispatch(CreateRoutingContext(nullptr, remote, nullptr, ""), outbound);
    EXPECT_EQ(outbound->flags, 0u);
    EXPECT_TRUE(log.contains("call Dispatch, but m_router("));
    EXPECT_EQ(DispatchDnsRequest(dispatcher, "a.com", nullptr, 0), "local");
}

// A divert document and the outbound tags the manager must hold once its defaults are resolved.
struct DefaultHandlerCase {
    const char* name;
    const char* divert;
    std::vector<std::string> expectedTags;
};

class DefaultHandlers : public ::testing::TestWithParam<DefaultHandlerCase> {};

TEST_P(DefaultHandlers, ResolveTags)
{
    kvtest::LogCapture log;
    rapidjson::Document divert = test::parseJson(GetParam().divert);
    DefaultDispatcher dispatcher(divert);
    ASSERT_TRUE(dispatcher.hasRouter());
    for (const std::string& tag : GetParam().expectedTags) {
        EXPECT_NE(dispatcher.manager()->get(tag), nullptr) << tag;
    }
    // With no configured rules, the total is the three default rules: routing, DNS and domain.
    EXPECT_TRUE(log.contains("rule totaol count 3"));
}

// When a default names a divert type such as "cn2" instead of a plain handler, the tag made for it
// gets the suffix "_to_cn2". The plain handlers "block" and "local" keep the bare tag.
INSTANTIATE_TEST_SUITE_P(
    Table, DefaultHandlers,
    ::testing::Values(
        DefaultHandlerCase{"NewOutbounds", "{" KV_DEFAULTS "}", {"default_routing", "default_dns", "default_domain"}},
        DefaultHandlerCase{
            "DivertTypeSuffix",
            R"({"defaultRoutingHandler":"cn2","defaultDnsHandler":"block","defaultDomainHandler":"local"})",
            {"default_routing_to_cn2", "default_dns", "default_domain"}}),
    [](const ::testing::TestParamInfo<DefaultHandlerCase>& info) { return info.param.name; });

TEST(DefaultHandlers, ReuseTheFirstConfiguredLocalOutboundEveryTime)
{
    // Two "local" outbounds are listed against alphabetical order, and the tag "default_routing"
    // is already taken by a block outbound although the routing default says "tunnel".
    const char* text = "{" KV_DEFAULTS R"(,"dispatcher":{"outbounds":[
        {"tag":"zz_direct","handler":"local"},{"tag":"aa_direct","handler":"local"},
        {"tag":"default_routing","handler":"block"}],"routing":{}}})";
    rapidjson::Document divert = test::parseJson(text);
    for (int run = 0; run < 5; ++run) {
        auto dispatcher = std::make_shared<DefaultDispatcher>(divert);
        // DNS goes to the first configured "local" outbound, not to whichever a hash map visits first.
        EXPECT_EQ(DispatchDnsRequest(dispatcher, "a.com", nullptr, 0), "local");
        // No "default_dns" outbound exists, which shows that a configured "local" one was reused
        // instead of a new one being made.
        EXPECT_EQ(dispatcher->manager()->get("default_dns"), nullptr);
        // A configured outbound under a default tag name serves that default rule, whatever its kind.
        auto remote = endpoint("1.1.1.1", 80, 6);
        dispatcher->Dispatch(CreateRoutingContext(nullptr, remote, nullptr, ""),
                             std::make_shared<OutboundContext>(remote));
        // Block, not tunnel: the configured outbound holding the default tag takes precedence over
        // the handler named in "defaultRoutingHandler".
        EXPECT_EQ(remote->divertType(), "block");
    }
}

// Whole divert documents, read by the engine's reader as the engine receives them, handed to the
// dispatcher by their "divert" object, then asked about new flows and DNS questions.
struct DocumentCase {
    const char* name;
    const char* document;
    const char* dip;
    uint16_t dport;
    uint8_t protocol;
    const char* host;
    const char* divert; // the flow's divert type afterwards ("" when nothing wrote one)
    uint32_t flags;
    bool nested;
    bool unmatched; // "No values were matched!!!" was logged
};

class DivertDocuments : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(DivertDocuments, DecideFlows)
{
    const DocumentCase& c = GetParam();
    kvtest::LogCapture log;
    const rapidjson::Document document = kvtest::configDocument(c.document);
    // Fatal on failure, because RapidJSON asserts when a const document is indexed by a key it
    // does not have.
    ASSERT_TRUE(document.HasMember("divert"));
    auto dispatcher = std::make_shared<DefaultDispatcher>(document["divert"]);
    auto remote = endpoint(c.dip, c.dport, c.protocol);
    auto outbound = std::make_shared<OutboundContext>(remote);
    dispatcher->Dispatch(CreateRoutingContext(endpoint("10.8.0.2", 50000, c.protocol), remote, nullptr, c.host),
                         outbound);
    EXPECT_EQ(remote->divertType(), c.divert);
    EXPECT_EQ(outbound->flags, c.flags);
    EXPECT_EQ(outbound->nextDispatcher != nullptr, c.nested);
    // Compared in both directions, so a row also fails when the unmatched error appears without
    // being expected.
    EXPECT_EQ(log.contains("No values were matched!!!"), c.unmatched) << log.text();
}

// The main test document under "divert", as the app sends it.
const std::string kDivertDocument = std::string(R"({"divert":)") + kDivert + "}";

// Only a deep-check outbound serves the routing default: a flow without a host name matches the
// deep-check rule and nothing in the normal pass.
const char* const kDeepCheckOnly = R"({"divert":{
  "defaultRoutingHandler":"tunnel","defaultDnsHandler":"local","defaultDomainHandler":"tunnel",
  "dispatcher":{"outbounds":[{"tag":"default_routing","handler":"deepCheck","setting":{
      "routing":{"rules":[{"outboundTag":"r1"}]},
      "outbounds":[{"tag":"r1","handler":"block"}]}}],
    "routing":{"rules":[]}}}})";

// The rows keep raw pointers into kDivertDocument. That works because the string is a constant at
// namespace scope; a temporary string would leave them dangling before the tests run.
INSTANTIATE_TEST_SUITE_P(
    Table, DivertDocuments,
    ::testing::Values(DocumentCase{"Blocked", kDivertDocument.c_str(), "93.184.216.34", 443, 6, "Ads.Example.com",
                                   "block", OUTBOUND_BLOCK, false, false},
                      DocumentCase{"Local", kDivertDocument.c_str(), "192.168.7.7", 80, 6, "", "local",
                                   OUTBOUND_FORWARD, false, false},
                      DocumentCase{"Tunnel", kDivertDocument.c_str(), "198.18.0.9", 443, 6, "", "tunnel",
                                   OUTBOUND_FORWARD, false, false},
                      DocumentCase{"DeepCheckThenTunnel", kDivertDocument.c_str(), "203.0.113.5", 3074, 17, "",
                                   "tunnel", OUTBOUND_DEEP_CHECK | OUTBOUND_FORWARD, true, false},
                      // The deep-check bit and the nested dispatcher, the divert type untouched, and the error line.
                      DocumentCase{"OnlyADeepCheckRule", kDeepCheckOnly, "198.18.0.9", 443, 6, "", "",
                                   OUTBOUND_DEEP_CHECK, true, true}),
    [](const ::testing::TestParamInfo<DocumentCase>& info) { return info.param.name; });

// Asks a dispatcher built from the wrapped document, not the fixture's own. The name is taken from
// the query bytes first, then from a host with mixed case and a root dot, and both must reach the
// same rule.
TEST_F(DefaultDispatcherTest, DnsQuestionsOfAWholeDocument)
{
    const rapidjson::Document document = kvtest::configDocument(kDivertDocument);
    auto dispatcher = std::make_shared<DefaultDispatcher>(document["divert"]);
    EXPECT_EQ(DispatchDnsRequest(dispatcher, "", bytes(kAdsQuery), 0), "block");
    EXPECT_EQ(DispatchDnsRequest(dispatcher, "ADS.example.com.", nullptr, 0), "block");
    EXPECT_EQ(DispatchDnsRequest(dispatcher, "www.example.org", nullptr, 0), "local");
}

// A document nested 100,000 levels deep in a key nobody reads is refused with one error line;
// copying it would recurse once per level and run the stack out.
TEST(DispatcherNesting, DeepDocumentIsRefusedNotRecursed)
{
    // The defaults are complete, so the nesting is the one reason left for refusing this document.
    rapidjson::Document divert = test::parseJson("{" KV_DEFAULTS "}");
    rapidjson::Value deep(rapidjson::kArrayType);
    for (int level = 0; level < 100000; ++level) {
        rapidjson::Value outer(rapidjson::kArrayType);
        outer.PushBack(deep, divert.GetAllocator());
        // RapidJSON assignment and PushBack move values instead of copying them. Each turn
        // therefore wraps the previous array in constant time, and building the tree does not
        // recurse either.
        deep = outer;
    }
    divert.AddMember("unread", deep, divert.GetAllocator());
    kvtest::LogCapture log;
    auto dispatcher = std::make_shared<DefaultDispatcher>(divert);
    EXPECT_FALSE(dispatcher->hasRouter());
    EXPECT_EQ(test::countLines(log, "dispatcher config nested deeper than 256 levels, refused"), 1u) << log.text();
    // A refused document leaves the dispatcher without a router, so DNS falls back to "local" as
    // for an incomplete configuration.
    EXPECT_EQ(DispatchDnsRequest(dispatcher, "a.com", nullptr, 0), "local");

    // The deep-check dispatcher applies the same bound to its own configuration and reports it
    // under its own prefix.
    DeepCheckDispatcher nested(divert);
    EXPECT_EQ(test::countLines(log, "deepCheck Dispatcher config nested deeper than 256 levels, refused"), 1u);

    // Just within the bound the document is taken.
    rapidjson::Document fine =
        test::parseJson("{" KV_DEFAULTS R"(,"unread":)" + std::string(250, '[') + std::string(250, ']') + "}");
    // 250 arrays inside the root object make 251 levels, below the limit of 256, so an unread key
    // does no harm by itself.
    EXPECT_TRUE(std::make_shared<DefaultDispatcher>(fine)->hasRouter());
}

// Both outbounds carry the tag "x" and the rule for port 81 refers to it. "block" shows that the
// later entry replaced the earlier one; had the first been kept, the flow would go "local".
TEST(DuplicateTags, SecondEntryWins)
{
    rapidjson::Document divert = test::parseJson("{" KV_DEFAULTS R"(,"dispatcher":{"outbounds":[
        {"tag":"x","handler":"local"},{"tag":"x","handler":"block"}],
        "routing":{"rules":[{"outboundTag":"x","dport":"81"}]}}})");
    auto dispatcher = std::make_shared<DefaultDispatcher>(divert);
    auto remote = endpoint("1.1.1.1", 81, 6);
    dispatcher->Dispatch(CreateRoutingContext(nullptr, remote, nullptr, ""), std::make_shared<OutboundContext>(remote));
    EXPECT_EQ(remote->divertType(), "block");
}

} // namespace
} // namespace dispatcher
