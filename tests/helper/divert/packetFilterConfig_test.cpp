// Applying whole divert documents to a packet filter: which form is read, the defaults, what a
// dispatched document leaves alone, and the geosite matcher built in the same call.
#include "divert/packetFilter.h"

#include <gtest/gtest.h>

#include "../../support/LogCapture.h"
#include "../domainmatch/GeoSiteFixture.h"
#include "PacketFilterFixture.h"
#include "divert/dnsManager.h"
#include "divert/routeManager.h"
#include "support/Command.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

using namespace kvproxy;

namespace {

// The side passed to lookUp. A name can have one action for DNS queries and another for the
// answers that carry it, so a lookup has to say which of the two it asks about.
constexpr bool kRequest = true;
constexpr bool kResponse = false;

class PacketFilterConfig : public kvtest::PacketFilterTest {
protected:
    // The usedDefault flag is dropped here, so the caller cannot tell a listed name from one that
    // fell through to the default. A test that needs the difference has to give the default
    // another action than the listed name.
    std::string lookUp(const std::string& domain, bool side)
    {
        bool usedDefault = false;
        return filter().lookUpDomainAction(domain, side, usedDefault);
    }
};

// Both forms in one document; only the one the "apiVersion" selects is read.
std::string bothForms(const std::string& apiVersion)
{
    // apiVersion is spliced in as a whole member with its trailing comma, so an empty string
    // leaves the member out and the text is still valid JSON. The forms list different names and
    // different route defaults, so each lookup shows which form was read.
    return R"({"divert":{)" + apiVersion + R"(
        "dns":{"servers":[{"outTag":"block","domains":["versioned.test"]}],
               "defaultOutTag":"local","routing":{"defaultOutTag":"block","rules":[]}},
        "domain_name":{"domain_name_parse":[{"block":["list.test"]}]},
        "route":[{"default":"local"}]}})";
}

TEST_F(PacketFilterConfig, ApiVersionTextSelectsTheVersionedForm)
{
    struct Case {
        const char* apiVersion;
        bool versioned;
    };
    // The JSON type decides, not the value: a text selects the versioned form even when empty,
    // while the number 2 or a missing member selects the lists.
    const Case cases[] = {
        {R"("apiVersion":"",)", true}, {R"("apiVersion":"3",)", true}, {R"("apiVersion":2,)", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.apiVersion);
        // Documents add to the tables already filled, so without a new filter the names of an
        // earlier case would still answer.
        m_filter.reset();
        filter().setDivertConfig(bothForms(c.apiVersion), false);
        EXPECT_EQ(lookUp("versioned.test", kRequest), c.versioned ? "block" : "tunnel");
        EXPECT_EQ(lookUp("list.test", kRequest), c.versioned ? "local" : "block");
        // Defaults: versioned "local" / "block"; the list form's DNS default is absent.
        EXPECT_EQ(filter().getDnsManager().getDefaultAction(), c.versioned ? "local" : "tunnel");
        // No address rule exists in either form, so the answer is the route default: "block" from
        // the routing inside "dns", "local" from the "route" list.
        EXPECT_EQ(filter().getRouteManager().lookUpRoute(ip("192.0.2.200")), c.versioned ? "block" : "local");
    }
}

// The versioned form's routing rules and route default are read inside "dns" (the place the
// document check demands); a "routing" beside "dns" is ignored, so nothing of it takes effect.
TEST_F(PacketFilterConfig, RoutingRulesAreReadInsideDnsOnly)
{
    // Both cases splice in this same text, so its position is the one thing that differs between
    // the documents.
    const std::string routing =
        R"("routing":{"defaultOutTag":"local","rules":[{"outTag":"block","ip":["192.0.2.7"]}]})";
    struct Case {
        const char* name;
        std::string document;
        const char* rule;
        const char* fallback;
    };
    const Case cases[] = {
        {"insideDns", R"({"divert":{"apiVersion":"1","dns":{"defaultOutTag":"local","servers":[],)" + routing + "}}}",
         "block", "local"},
        {"besideDns", R"({"divert":{"apiVersion":"1","dns":{"defaultOutTag":"local","servers":[]},)" + routing + "}}",
         "", ""}, // no rule and no route default: the route manager has no action
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_filter.reset();
        filter().setDivertConfig(c.document, false);
        EXPECT_EQ(filter().getRouteManager().lookUpRoute(ip("192.0.2.7")), c.rule);
        EXPECT_EQ(filter().getRouteManager().lookUpRoute(ip("192.0.2.200")), c.fallback);
    }
}

TEST_F(PacketFilterConfig, DefaultsOfTheListFormAndClientMode10)
{
    struct Case {
        uint32_t mode;
        const char* line;
    };
    // The document names no default, so the logged line shows the built-in ones. Mode 10 changes
    // the DNS default to "local" and leaves the route default at "tunnel".
    for (const Case& c :
         {Case{0, "dns action:tunnel, route action:tunnel"}, Case{10, "dns action:local, route action:tunnel"}}) {
        SCOPED_TRACE(c.mode);
        m_filter.reset();
        // Set before filter() is called, so that both the new filter and the document applied to
        // it see this mode.
        ClientConfigure::instance()->m_mode = c.mode;
        kvtest::LogCapture log;
        filter().setDivertConfig(R"({"divert":{"route":[{"local":["192.0.2.0/24"]}]}})", false);
        EXPECT_TRUE(log.contains(c.line)) << log.text();
    }
}

TEST_F(PacketFilterConfig, DispatchedDocumentLeavesTheTablesAlone)
{
    const std::string document = R"({"divert":{"dispatcher":{},
        "domain_name":{"domain_name_parse":[{"default":"local"},{"block":["list.test"]}]},
        "route":[{"default":"block","local":["192.0.2.0/24"]}],
        "tuple":[{"outTag":"local","protocol":17,"destPort":53}]},
        "clientDivert":{"ip":[{"outTag":"block","ip":["198.51.100.1"]}]},
        "dnsResponseReplace":[{"domain":"rewrite.test","ip":"192.0.2.10"}]})";
    kvtest::LogCapture log;
    filter().setDivertConfig(document, true);
    // An empty action means that neither the "block" entry nor the "local" default of the document
    // arrived; either would give a non-empty text.
    EXPECT_EQ(lookUp("list.test", kRequest), "");
    EXPECT_EQ(filter().getDnsManager().getDefaultAction(), "");
    EXPECT_EQ(filter().getRouteManager().lookUpRoute(ip("192.0.2.1")), "");
    EXPECT_EQ(filter().getRouteManager().lookUpRoute(ip("198.51.100.1")), "");
    EXPECT_EQ(filter().getQuintupleRouteManager().ruleCount(), 0u);
    EXPECT_FALSE(log.contains("dns action:"));
    // The DNS rewriting parts still apply.
    EXPECT_EQ(filter().getDnsResponseReplaceMap().count("rewrite.test"), 1u);
}

TEST_F(PacketFilterConfig, LaterDocumentsAddToTheTables)
{
    filter().setDivertConfig(R"({"divert":{"domain_name":{"domain_name_data":[{"block":["one.test"]}]}}})", false);
    // Applied to the same filter without a reset. The first name must survive although this
    // document does not repeat it.
    filter().setDivertConfig(R"({"divert":{"domain_name":{"domain_name_data":[{"local":["two.test"]}]}}})", false);
    EXPECT_EQ(lookUp("one.test", kResponse), "block");
    EXPECT_EQ(lookUp("two.test", kResponse), "local");
}

TEST_F(PacketFilterConfig, GeositeCodesOfTheSameDocumentGetMatchers)
{
    Router::test::GeoSiteFixture fx;
    const std::string path = fx.file("sites.dat", fx.encode(R"(
        site { country_code: "GAME" domain { type: RootDomain value: "game.test" } })"));
    // geositePath holds raw JSON, quotes included, so that a case can also put a number where a
    // path is expected.
    struct Case {
        std::string geositePath;
        const char* expected;
    };
    const Case cases[] = {
        {"\"" + path + "\"", "local"},
        {"\"\"", "block"}, // no matcher: the default
        {"7", "block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.geositePath);
        m_filter.reset();
        filter().setDivertConfig(R"({"geositePath":)" + c.geositePath + R"(,"divert":{"apiVersion":"1",
            "dns":{"defaultOutTag":"block","servers":[{"outTag":"local","geosite":["GAME"]}]}}})",
                                 false);
        EXPECT_EQ(lookUp("www.game.test", kRequest), c.expected);
    }
}

TEST_F(PacketFilterConfig, NotJsonStillRunsTheRewritingSteps)
{
    kvtest::LogCapture log;
    filter().setDivertConfig("{not json", false);
    // Text that does not parse has no version either, so the defaults are those of the list form
    // in mode 0.
    EXPECT_TRUE(log.contains("dns action:tunnel, route action:tunnel")) << log.text();
    EXPECT_TRUE(filter().getDnsResponseReplaceMap().empty());
}

// The geoip database named by the start document (kept in the main record) serves every game's
// filter: the main game's and a process-divert game's, which has a record of its own.
TEST_F(PacketFilterConfig, EveryGamesFilterOpensTheGeoipDatabase)
{
    kvtest::TempDir dir;
    const std::string file = dir.file("geoip.mmdb");
    kvtest::runOrFail({"perl", std::string(kvtest::testSourceDir()) + "/helper/dispatcher/router/make_geoip_fixture.pl",
                       file, "1.2.3.0/24=XX"});
    auto* config = ClientConfigure::instance();
    config->m_gameId = 5;
    config->addGameConfig(77);
    // The path goes into the main record alone. Game 77 has its own record without it, so its
    // filter must fall back to this one.
    config->defaultConfig().m_mmdbPath = file;
    const char* document = R"({"divert":{"apiVersion":"1","dns":{"defaultOutTag":"tunnel","servers":[],
        "routing":{"defaultOutTag":"tunnel","rules":[{"outTag":"block","geoip":["XX"]}]}}}})";
    struct Case {
        const char* name;
        uint32_t gameId;
    };
    for (const Case& c : {Case{"main game", 5}, Case{"process-divert game", 77}}) {
        SCOPED_TRACE(c.name);
        m_filter.reset();
        kvtest::LogCapture log(FarloLog::Debug);
        // The id picks the game the new filter is made for; the later filter() calls without an id
        // must reach this same filter.
        filter(c.gameId).setDivertConfig(document, false);
        EXPECT_TRUE(log.contains("open " + file + " success.")) << log.text();
        EXPECT_EQ(filter().getRouteManager().lookUpRoute(ip("1.2.3.4")), "block");
        EXPECT_EQ(filter().getRouteManager().lookUpRoute(ip("9.9.9.9")), "tunnel");
    }
    // The configuration is a singleton shared by the tests of this process, so the main game id is
    // put back.
    config->m_gameId = 0;
}

} // namespace
