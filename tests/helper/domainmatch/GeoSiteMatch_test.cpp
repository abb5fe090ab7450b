/*
 * Exercises the path from an encoded site file to lookups by code: the constructor is given a
 * file, AddCode builds a matcher from the sites of one code, and MatchAny and FirstMatchCode query
 * what was built. The tests pin which of several sites with one code counts, what a failed lookup
 * leaves in the output string, how building order decides the winner, and how built matchers and
 * the loaded list live apart. Missing, damaged and non-regular files must leave AddCode returning
 * false.
 */
#include "domainmatch/GeoSiteMatch.h"

#include "GeoSiteFixture.h"
#include "support/FifoTrap.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace Router::test {
namespace {

// Two codes appear twice on purpose: "empty" has entries only in its second site, and "twice" has
// different entries in each. The literal is raw, so protoc reads the two backslashes before the
// last dot and its text format turns them into one, which makes the dot literal in the regular
// expression.
const char* const kSites = R"(
    site { country_code: "empty" }
    site { country_code: "empty" domain { type: Full value: "second.com" } }
    site { country_code: "twice" domain { type: RootDomain value: "first.com" } }
    site { country_code: "twice" domain { type: RootDomain value: "later.com" } }
    site { country_code: "refused" domain { type: RootDomain value: "under_score.com" }
                                  domain { type: Regex value: "(" }
                                  domain { type: Regex value: "(?=lookahead)x" } }
    site { country_code: "mixed" domain { type: Full value: "Full.Example.com" }
                                domain { type: RootDomain value: "Example.org" }
                                domain { type: Plain value: "tracker" }
                                domain { type: Regex value: "^ads[0-9]+\\." } }
    site { country_code: "org" domain { type: RootDomain value: "org" } }
)";

class GeoSiteMatchTest : public ::testing::Test {
protected:
    std::string sitesFile()
    {
        // GoogleTest makes a new fixture object for each test, so the sites are encoded at most
        // once per test here, even when a loop asks for the path on every row.
        if (m_sitesFile.empty()) {
            m_sitesFile = m_fx.file("sites.dat", m_fx.encode(kSites));
        }
        return m_sitesFile;
    }
    // Owns the temporary folder, so paths taken from it are valid only while the test runs.
    GeoSiteFixture m_fx;
    std::string m_sitesFile;
};

TEST_F(GeoSiteMatchTest, AddCodeNeedsACodeAndSites)
{
    GeoSiteMatch missing("mph", m_fx.path("absent.dat"));
    EXPECT_FALSE(missing.AddCode("twice"));
    EXPECT_TRUE(missing.GetDomains("twice").empty());

    GeoSiteMatch geo("mph", sitesFile());
    EXPECT_FALSE(geo.AddCode(""));
    EXPECT_TRUE(geo.AddCode("nosuchcode")); // nothing built
    EXPECT_FALSE(geo.MatchAny("first.com"));
    EXPECT_TRUE(geo.AddCode("twice"));
    // Adding a code that is already built still reports success.
    EXPECT_TRUE(geo.AddCode("twice"));
    EXPECT_TRUE(geo.MatchAny("a.first.com"));
    EXPECT_FALSE(geo.MatchAny("later.com")); // only the first site with entries is built
}

TEST_F(GeoSiteMatchTest, SitesWithTheSameCode)
{
    GeoSiteMatch geo("mph", sitesFile());
    EXPECT_TRUE(geo.AddCode("empty"));
    EXPECT_TRUE(geo.MatchAny("second.com")); // built from the second site

    // GetDomains joins the entries of both sites in file order, whereas AddCode builds from only
    // one of them.
    const auto domains = geo.GetDomains("twice");
    ASSERT_EQ(domains.size(), 2u);
    EXPECT_EQ(domains[0]->value(), "first.com");
    EXPECT_EQ(domains[1]->value(), "later.com");
}

TEST_F(GeoSiteMatchTest, RefusedEntriesLeaveAnEmptyCode)
{
    // AddCode succeeds even though none of the three entries is usable; the code simply matches
    // nothing.
    GeoSiteMatch geo("mph", sitesFile());
    kvtest::LogCapture log;
    EXPECT_TRUE(geo.AddCode("refused"));
    // Regular expressions RE2 refuses are named in one line for the code.
    EXPECT_TRUE(log.contains("geosite code refused: 2 regular expression(s) refused, first \"(\": missing )"))
        << log.text();
    // Starts non-empty to show that a failed lookup clears the output instead of leaving the old
    // value.
    std::string code = "stale";
    EXPECT_FALSE(geo.FirstMatchCode("under_score.com", code));
    EXPECT_EQ(code, "");
    EXPECT_FALSE(geo.MatchAny("("));
}

TEST_F(GeoSiteMatchTest, MatchesNamesInAnyCaseAndWithTheRootDot)
{
    struct Case {
        const char* kind;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"mph", "full.example.com", true},    {"mph", "FULL.Example.COM.", true}, {"mph", "www.EXAMPLE.org", true},
        {"mph", "example.org.", true},        {"mph", "MyTracker.net", true},     {"mph", "ADS12.host.net", true},
        {"mph", "x.full.example.com", false}, {"mph", "example.org..", false},    {"linear", "WWW.Example.ORG.", true},
        {"linear", "ADS1.x", true},           {"linear", "MyTRACKER.net", true},  {"linear", "other.net", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.name);
        GeoSiteMatch geo(c.kind, sitesFile());
        geo.AddCode("mixed");
        EXPECT_EQ(geo.MatchAny(c.name), c.matches);
        std::string code;
        EXPECT_EQ(geo.FirstMatchCode(c.name, code), c.matches);
        EXPECT_EQ(code, c.matches ? "mixed" : "");
    }
}

TEST_F(GeoSiteMatchTest, FirstMatchingCodeFollowsBuildingOrder)
{
    // www.example.org belongs to both "mixed" and "org".
    for (const std::vector<std::string>& order :
         {std::vector<std::string>{"org", "mixed"}, std::vector<std::string>{"mixed", "org"}}) {
        GeoSiteMatch geo("mph", sitesFile());
        geo.AddCodes(order);
        std::string code;
        // Repeated lookups must keep giving the same code, the one built first.
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(geo.FirstMatchCode("www.example.org", code));
            EXPECT_EQ(code, order[0]);
        }
        // With the first code gone, the other one answers: for the order org, mixed the result
        // changes from "org" to "mixed".
        geo.RemoveCode(order[0]);
        ASSERT_TRUE(geo.FirstMatchCode("www.example.org", code));
        EXPECT_EQ(code, order[1]);
        geo.ClearMatchers();
        EXPECT_FALSE(geo.FirstMatchCode("www.example.org", code));
        EXPECT_EQ(code, "");
    }
}

TEST_F(GeoSiteMatchTest, BuiltCodesOutliveTheList)
{
    GeoSiteMatch geo("mph", sitesFile());
    geo.AddCodes({"org", "twice"});
    // Drops only the parsed sites. Matchers already built keep answering, while GetDomains and
    // AddCode, which need the list, find nothing.
    geo.ClearGeoSiteList();
    std::string code;
    EXPECT_TRUE(geo.FirstMatchCode("first.com", code));
    EXPECT_EQ(code, "twice");
    EXPECT_TRUE(geo.GetDomains("twice").empty());
    EXPECT_FALSE(geo.AddCode("mixed"));

    geo.Load(sitesFile()); // a new list can be read after clearing
    EXPECT_TRUE(geo.AddCode("mixed"));
}

TEST_F(GeoSiteMatchTest, LoadKeepsAListThatHasSites)
{
    GeoSiteMatch geo("mph", sitesFile());
    const std::string other =
        m_fx.file("other.dat", m_fx.encode(R"(site { country_code: "zz" domain { value: "z" } })"));
    // The list already has sites, so this load changes nothing: "zz" stays unknown and "org" keeps
    // its single entry.
    geo.Load(other);
    EXPECT_TRUE(geo.GetDomains("zz").empty());
    EXPECT_EQ(geo.GetDomains("org").size(), 1u);
}

TEST_F(GeoSiteMatchTest, DamagedFileGivesNoSites)
{
    const std::string good = m_fx.encode(kSites);
    const std::string cut = m_fx.file("cut.dat", good.substr(0, good.size() / 2));
    GeoSiteMatch geo("mph", cut);
    EXPECT_TRUE(geo.GetDomains("empty").empty()); // not even the sites before the damage
    EXPECT_FALSE(geo.AddCode("empty"));

    // An empty name yields the folder itself, so the matcher is given a directory instead of a
    // file.
    GeoSiteMatch dir("mph", m_fx.path(""));
    EXPECT_FALSE(dir.AddCode("empty"));
}

// A document's path to a FIFO once stalled the engine thread until a writer came.
TEST_F(GeoSiteMatchTest, AFifoIsRefusedAtOnce)
{
    // Declared before the matcher so that the refusal is captured at whichever step the file is
    // opened.
    kvtest::LogCapture log;
    kvtest::FifoTrap fifo(m_fx.path("sites.fifo"));
    GeoSiteMatch geo("mph", fifo.path());
    EXPECT_FALSE(geo.AddCode("empty"));
    EXPECT_FALSE(fifo.done()) << "the open waited for a writer";
    EXPECT_TRUE(log.contains("not a regular file")) << log.text();
}

} // namespace
} // namespace Router::test
