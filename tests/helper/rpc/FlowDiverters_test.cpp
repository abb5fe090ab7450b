// The HTTP-filter and CDN-optimizer diverters: which hosts they take, where they point a flow,
// and the real-destination record they hand back.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/EndPointAdapter.h"
#include "common/ClientConfigure.h"
#include "rpc/FlowDiverters.h"
#include "support/LogCapture.h"

namespace kvtest {
namespace {

using kvproxy::CdnOptimizerDiverter;
using kvproxy::CdnOptimizerDiverterCfgMgr;
using kvproxy::EndPointAdapter;
using kvproxy::HttpFilterDiverter;

// These tests call the two diverters directly and check what each does to a flow. The settings
// they need go into a shared configuration object or, for the CDN diverter, mostly into an object
// handed to its constructor. A divert call rewrites the flow in place and returns the former
// destination through an out parameter, so the checks compare both objects. The configuration
// outlives a test, so cases that write to it must use the fixture that resets it.
constexpr uint32_t kRealAddress = 0xC6336414; // 198.51.100.20

// Returns a reference into the singleton, so a write through it is visible to the diverters and
// lasts until something resets it.
kvproxy::ClientConfig& config()
{
    return kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->defaultConfig();
}

// Builds a new TCP flow (protocol 6) on each call, so a rewrite by one divert call cannot carry
// over into the next check.
std::shared_ptr<EndPointAdapter> flowTo(uint16_t port, const std::string& divertType)
{
    return std::make_shared<EndPointAdapter>(kRealAddress, port, 6, divertType, 0, 0);
}

class DiverterTest : public ::testing::Test {
protected:
    // Runs even when a fatal assertion ends the test body early. A test that writes another
    // configuration field must have it reset here too, or later results depend on test order.
    void TearDown() override
    {
        config().m_rpcPort = 0;
        config().m_superProxyDomains.clear();
        config().m_serviceAddress.clear();
        config().m_servicePort = 0;
        config().m_cn2DownloadConnected = false;
        config().m_cn2DownloadEnabled = false;
    }
};

struct HttpMatchCase {
    const char* name;
    uint16_t rpcPort;
    const char* domain; // "" for an empty set
    const char* host;
    bool match;
};

class HttpFilterMatch : public DiverterTest, public ::testing::WithParamInterface<HttpMatchCase> {};

TEST_P(HttpFilterMatch, TakesOnlyItsOwnHostsWhileConfigured)
{
    config().m_rpcPort = GetParam().rpcPort;
    // An empty string in the table means no insertion, so the set is truly empty instead of
    // holding one empty name.
    if (*GetParam().domain != '\0') {
        config().m_superProxyDomains.insert(GetParam().domain);
    }
    EXPECT_EQ(HttpFilterDiverter().matchDomain(GetParam().host), GetParam().match);
}

INSTANTIATE_TEST_SUITE_P(Diverters, HttpFilterMatch,
                         ::testing::Values(HttpMatchCase{"inSet", 49252, "shop.example", "shop.example", true},
                                           HttpMatchCase{"rpcPortZero", 0, "shop.example", "shop.example", false},
                                           HttpMatchCase{"emptySet", 49252, "", "shop.example", false},
                                           HttpMatchCase{"otherHost", 49252, "shop.example", "www.shop.example", false},
                                           HttpMatchCase{"bytewise", 49252, "shop.example", "SHOP.example", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct HttpDivertCase {
    const char* name;
    const char* serviceAddress;
    const char* expectedAddress; // "" when the flow must stay as it was
};

class HttpFilterDivert : public DiverterTest, public ::testing::WithParamInterface<HttpDivertCase> {};

TEST_P(HttpFilterDivert, PointsTheFlowAtTheServiceAndKeepsTheRealDestination)
{
    config().m_serviceAddress = GetParam().serviceAddress;
    config().m_servicePort = 49253;
    // The flow starts as "tunnel" so that its change to "local" shows, and so that the record can
    // be seen to keep the old value.
    auto flow = flowTo(443, "tunnel");
    std::shared_ptr<EndPointAdapter> real;
    const bool diverted = HttpFilterDiverter().divert(flow, real);
    // A refused divert must leave no partial change: no record, and the address, port and flag as
    // before. The early return also keeps the null record away from the dereferences below.
    if (*GetParam().expectedAddress == '\0') {
        EXPECT_FALSE(diverted);
        EXPECT_EQ(real, nullptr);
        EXPECT_EQ(flow->addressPortText(), "198.51.100.20:443");
        EXPECT_EQ(flow->flag(), 0);
        return;
    }
    ASSERT_TRUE(diverted);
    EXPECT_EQ(flow->addressPortText(), std::string(GetParam().expectedAddress) + ":49253");
    // Flag 1 with m_cdnOptimizer false marks an HTTP-filter divert; the CDN diverter leaves the
    // opposite pair, flag 0 with m_cdnOptimizer true.
    EXPECT_EQ(flow->flag(), 1);
    EXPECT_FALSE(flow->m_cdnOptimizer);
    EXPECT_EQ(flow->divertType(), "local");
    // This has to be a fatal assertion because the following lines dereference the record.
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(real->addressPortText(), "198.51.100.20:443");
    EXPECT_EQ(real->transportProtocol(), 6);
    EXPECT_EQ(real->divertType(), "tunnel");
    EXPECT_EQ(real->flag(), 0);
}

// An empty service address falls back to loopback, while "filter.local", a host name and not an IP
// literal, makes divert refuse the flow.
INSTANTIATE_TEST_SUITE_P(Diverters, HttpFilterDivert,
                         ::testing::Values(HttpDivertCase{"configured", "127.0.0.7", "127.0.0.7"},
                                           HttpDivertCase{"emptyAddressIsLoopback", "", "127.0.0.1"},
                                           HttpDivertCase{"unusableAddress", "filter.local", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CdnCase {
    const char* name;
    bool settings;
    bool verified;
    bool cn2Connected;
    bool cn2Enabled;
    const char* host;
    bool available;
    const char* logged; // "" when nothing is logged
};

class CdnAvailability : public DiverterTest, public ::testing::WithParamInterface<CdnCase> {};

TEST_P(CdnAvailability, NeedsVerifiedSettingsItsDomainAndTheCn2DownloadPath)
{
    LogCapture log;
    // Stays null in the noSettings row, which the diverter must accept and report as unavailable.
    std::shared_ptr<CdnOptimizerDiverterCfgMgr> settings;
    if (GetParam().settings) {
        settings = std::make_shared<CdnOptimizerDiverterCfgMgr>();
        settings->m_verified = GetParam().verified;
        settings->m_cdnProxyName = "optimizer";
        settings->m_domains = {"dl.example"};
        // The pattern is anchored only at its end, so it is found inside "a.cdn.example" from the
        // first dot onward.
        settings->m_domainPatterns = {std::make_shared<re2::RE2>("\\.cdn\\.example$")};
    }
    config().m_cn2DownloadConnected = GetParam().cn2Connected;
    config().m_cn2DownloadEnabled = GetParam().cn2Enabled;
    EXPECT_EQ(CdnOptimizerDiverter(settings).isAvailable(0, GetParam().host), GetParam().available);
    if (*GetParam().logged != '\0') {
        EXPECT_TRUE(log.contains(GetParam().logged)) << log.text();
    } else {
        // Only lines containing "cdn optimizer" are ruled out; other log output does not fail the
        // row.
        EXPECT_FALSE(log.contains("cdn optimizer")) << log.text();
    }
}

// The two cn2 rows use a listed host and verified settings, so the download path is the sole
// reason for refusal, and the only one here that is logged.
INSTANTIATE_TEST_SUITE_P(Diverters, CdnAvailability,
                         ::testing::Values(CdnCase{"exactDomain", true, true, true, true, "dl.example", true, ""},
                                           CdnCase{"patternFoundInHost", true, true, true, true, "a.cdn.example", true,
                                                   ""},
                                           CdnCase{"otherHost", true, true, true, true, "example.org", false, ""},
                                           CdnCase{"noSettings", false, true, true, true, "dl.example", false, ""},
                                           CdnCase{"notVerified", true, false, true, true, "dl.example", false, ""},
                                           CdnCase{"cn2NotConnected", true, true, false, true, "dl.example", false,
                                                   "cdn optimizer cn2 download is down"},
                                           CdnCase{"cn2Disabled", true, true, true, false, "dl.example", false,
                                                   "cdn optimizer cn2 download is down"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DiverterTest, CdnPatternsFromTheServerMatchWithoutBacktracking)
{
    // A nested repetition that a backtracking matcher explores in exponential time before it gives
    // up; the host matches the pattern's second alternative.
    CdnOptimizerDiverterCfgMgr settings;
    // After forty x's the first alternative needs a y but meets a dot, so only the second can
    // match. RE2 runs in time linear in the input. Quiet stops it logging the deliberate syntax
    // error in the other pattern.
    settings.m_domainPatterns = {std::make_shared<re2::RE2>("(x+x+)+y|\\.cdn\\.example$"),
                                 std::make_shared<re2::RE2>("(unbalanced", re2::RE2::Quiet)};
    EXPECT_TRUE(settings.matchDomain(std::string(40, 'x') + ".cdn.example"));
    EXPECT_FALSE(settings.matchDomain(std::string(40, 'x') + ".example.org"));
    // The host is the broken pattern's own text, so a fallback to literal comparison would show up
    // as a match.
    EXPECT_FALSE(settings.matchDomain("(unbalanced")) << "a pattern that did not compile matches nothing";
}

TEST_F(DiverterTest, CdnOptimizerUsesItsHttpsPortOnlyForTls)
{
    auto settings = std::make_shared<CdnOptimizerDiverterCfgMgr>();
    settings->m_httpPort = 8088;
    settings->m_httpsPort = 8443;
    const CdnOptimizerDiverter diverter(settings);
    // Both passes use port 80, so the secure argument alone selects 8443 or 8088, not the flow's
    // original port.
    for (const bool secure : {true, false}) {
        auto flow = flowTo(80, "cn2");
        std::shared_ptr<EndPointAdapter> real;
        diverter.divert(flow, real, secure);
        EXPECT_EQ(flow->addressPortText(), secure ? "127.0.0.12:8443" : "127.0.0.12:8088");
        EXPECT_TRUE(flow->m_cdnOptimizer);
        EXPECT_EQ(flow->flag(), 0);
        EXPECT_EQ(flow->divertType(), "local");
        ASSERT_NE(real, nullptr);
        EXPECT_EQ(real->addressPortText(), "198.51.100.20:80");
        EXPECT_EQ(real->divertType(), "cn2");
    }
}

// Null settings make divert a no-op: the record stays null and the flow keeps its destination,
// even with secure set.
TEST_F(DiverterTest, CdnOptimizerWithoutSettingsLeavesTheFlow)
{
    auto flow = flowTo(80, "tunnel");
    std::shared_ptr<EndPointAdapter> real;
    CdnOptimizerDiverter(nullptr).divert(flow, real, true);
    EXPECT_EQ(real, nullptr);
    EXPECT_EQ(flow->addressPortText(), "198.51.100.20:80");
    EXPECT_FALSE(flow->m_cdnOptimizer);
}

} // namespace
} // namespace kvtest
