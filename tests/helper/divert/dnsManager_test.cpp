// Domain-name actions of both sides: suffix walk over the domain tables, geosite codes from a real
// geosite file, and the shared default.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "../domainmatch/GeoSiteFixture.h"
#include "divert/dnsManager.h"

namespace kvproxy {
namespace {

// These name the side argument of setDomainAction and lookUpDomain, which is a bare bool.
constexpr bool kRequest = true;
constexpr bool kResponse = false;

TEST(DnsManager, DomainTableLookups)
{
    struct Case {
        const char* name;
        std::vector<std::tuple<std::string, std::string, bool>> writes; // domain, action, side
        std::string lookup;
        bool side;
        std::string expected;
        // The flag says that no domain entry answered. It is true even when no default is stored
        // and the answer is empty, so an empty action alone does not show which case occurred.
        bool usedDefault;
    };
    const std::string def = DnsManager::kDefaultKey;
    // A lookup drops one leading label at a time: "a.b.c.d", then "b.c.d", then "c.d". The first
    // non-empty action wins, so "tunnel" on "b.c.d" beats "local" on "c.d", while an empty action
    // on "b.c.d" lets "c.d" answer. The default is stored under its own key and serves both sides,
    // as the second row shows by writing it for requests and reading it for responses.
    const std::vector<Case> cases = {
        {"parent domain answers", {{"c.d", "tunnel", kRequest}}, "a.b.c.d", kRequest, "tunnel", false},
        {"other side does not see it",
         {{"c.d", "tunnel", kRequest}, {def, "local", kRequest}},
         "a.b.c.d",
         kResponse,
         "local",
         true},
        {"most specific wins",
         {{"c.d", "local", kRequest}, {"b.c.d", "tunnel", kRequest}},
         "a.b.c.d",
         kRequest,
         "tunnel",
         false},
        {"empty action counts as absent",
         {{"b.c.d", "", kResponse}, {"c.d", "block", kResponse}},
         "a.b.c.d",
         kResponse,
         "block",
         false},
        // One trailing dot (the DNS root) is not part of a name, on either side of the table.
        {"trailing dot on both sides", {{"x.", "tunnel", kRequest}}, "x.", kRequest, "tunnel", false},
        {"trailing-dot name reaches its parent", {{"d", "tunnel", kRequest}}, "c.d.", kRequest, "tunnel", false},
        {"stored with the root dot, asked without", {{"c.d.", "block", kRequest}}, "a.c.d", kRequest, "block", false},
        {"no match gives the stored default", {{def, "tunnel", kRequest}}, "nowhere.test", kRequest, "tunnel", true},
        {"no default stored gives empty", {}, "nowhere.test", kResponse, "", true},
        {"a later write replaces",
         {{"n.test", "local", kResponse}, {"n.test", "tunnel", kResponse}},
         "n.test",
         kResponse,
         "tunnel",
         false},
        // DNS names compare without regard to case (RFC 4343).
        {"case folded on writing", {{"Example.test", "tunnel", kRequest}}, "example.test", kRequest, "tunnel", false},
        {"case folded on asking",
         {{"example.test", "block", kResponse}},
         "WWW.Example.TEST",
         kResponse,
         "block",
         false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each row starts from an empty manager, and its writes are applied in the order listed,
        // which the replacing row depends on.
        DnsManager manager;
        for (const auto& [domain, action, side] : test.writes) {
            manager.setDomainAction(domain, action, side);
        }
        bool usedDefault = false;
        EXPECT_EQ(manager.lookUpDomain(test.lookup, test.side, usedDefault), test.expected);
        EXPECT_EQ(usedDefault, test.usedDefault);
    }
}

// Writes a geosite file with three codes and stores a default, but registers no code. Each test
// adds the codes it needs and then calls initGeoSite itself, because that order is part of what is
// tested.
class DnsManagerGeoSite : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The path is kept so that a test can load the same file a second time.
        m_path = m_fx.file("sites.dat", m_fx.encode(R"(
            site { country_code: "GAME" domain { type: RootDomain value: "game.test" } }
            site { country_code: "VIDEO" domain { type: RootDomain value: "video.test" } }
            site { country_code: "LATE" domain { type: RootDomain value: "late.test" } })"));
        m_manager.setDomainAction(DnsManager::kDefaultKey, "local", kRequest);
    }

    std::string lookUp(const std::string& domain, bool side, bool& usedDefault)
    {
        return m_manager.lookUpDomain(domain, side, usedDefault);
    }

    Router::test::GeoSiteFixture m_fx;
    std::string m_path;
    DnsManager m_manager;
};

TEST_F(DnsManagerGeoSite, CodesAnswerPerSide)
{
    m_manager.setRequestGeoSiteAction("GAME", "tunnel");
    m_manager.setResponseGeoSiteAction("VIDEO", "block");
    // The codes have to be registered before this call, since the matcher is built from those
    // known at that moment.
    m_manager.initGeoSite(m_path);

    struct Case {
        std::string domain;
        bool side;
        std::string expected;
        bool usedDefault;
    };
    const std::vector<Case> cases = {
        {"www.game.test", kRequest, "tunnel", false},
        {"cdn.video.test", kResponse, "block", false},
        // Listed only on the other side: the empty action, not the default.
        {"cdn.video.test", kRequest, "", false},
        {"www.game.test", kResponse, "", false},
        {"unlisted.test", kResponse, "local", true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.domain);
        // Starting from false makes sure that a true seen below was set by this lookup.
        bool usedDefault = false;
        EXPECT_EQ(lookUp(test.domain, test.side, usedDefault), test.expected);
        EXPECT_EQ(usedDefault, test.usedDefault);
    }
}

TEST_F(DnsManagerGeoSite, CodesAddedLaterWaitForTheNextMatcher)
{
    m_manager.setRequestGeoSiteAction("GAME", "tunnel");
    m_manager.initGeoSite(m_path);
    // "LATE" is in the file already loaded, but the current matcher was built without it. The name
    // therefore falls through to the default until initGeoSite runs again.
    m_manager.setRequestGeoSiteAction("LATE", "block");
    bool usedDefault = false;
    EXPECT_EQ(lookUp("a.late.test", kRequest, usedDefault), "local");
    EXPECT_TRUE(usedDefault);

    m_manager.initGeoSite(m_path);
    // The first lookup left the flag true, so it is cleared to keep that value from reaching the
    // check below.
    usedDefault = false;
    EXPECT_EQ(lookUp("a.late.test", kRequest, usedDefault), "block");
    EXPECT_FALSE(usedDefault);
}

TEST_F(DnsManagerGeoSite, ClearForgetsEverything)
{
    m_manager.setRequestGeoSiteAction("GAME", "tunnel");
    m_manager.setDomainAction("x.test", "tunnel", kResponse);
    m_manager.initGeoSite(m_path);
    // Clearing comes after the matcher is built, so the test covers the matcher as well as the
    // tables. An empty answer for the listed game name shows that both its code and the stored
    // "local" default are gone.
    m_manager.clear();
    bool usedDefault = false;
    EXPECT_EQ(lookUp("www.game.test", kRequest, usedDefault), "");
    // This name had an action of its own, yet it now counts as unmatched and raises the default
    // flag.
    EXPECT_EQ(lookUp("x.test", kResponse, usedDefault), "");
    EXPECT_TRUE(usedDefault);
    EXPECT_EQ(m_manager.getDefaultAction(), "");
}

} // namespace
} // namespace kvproxy
