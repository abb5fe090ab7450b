/*
 * Follows a geosite file from the configured path through dispatcher construction to routing
 * decisions. Each test installs the file, builds a dispatcher with a rule that blocks geosite:ads,
 * dispatches hosts and reads the chosen handler from the remote endpoint. The path and file
 * settings must be in place before the first dispatcher is built, because the entries are set up
 * once per process.
 */
#include "dispatcher/router/GeositeSource.h"

#include <filesystem>

#include "common/ClientConfigure.h"
#include "dispatcher/DefaultDispatcher.h"
#include "helper/dispatcher/DispatcherTestSupport.h"
#include "helper/domainmatch/GeoSiteFixture.h"

namespace dispatcher {
namespace {

// The code "ads" appears twice on purpose: track42.io is blocked only if the second block is
// merged with the first. "games" is never named by a rule, so steampowered.com must fall to the
// default handler.
const char* const kSites = R"(
site { country_code: "ads" domain { type: RootDomain value: "doubleclick.net" } domain { type: Full value: "ads.example.com" } }
site { country_code: "games" domain { type: Plain value: "steam" } }
site { country_code: "ads" domain { type: Regex value: "^track[0-9]+\\.io$" } }
)";

// Each test starts a new "process" for the one-time geosite set-up.
class GeositeSourceTest : public ::testing::Test {
protected:
    void SetUp() override { kvproxy::Singleton<GeositeSource>::resetInstance(); }
    void TearDown() override
    {
        kvproxy::Singleton<GeositeSource>::resetInstance();
        // The configuration singleton is not reset, so its path is cleared by hand to keep it from
        // reaching the next test.
        kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_geositePath.clear();
    }

    // Call before makeDispatcher(); the folder given here decides whether the file is removed
    // after reading.
    std::string install(const std::string& dataFolder)
    {
        const std::string path = m_fixture.file("geosite.dat", m_fixture.encode(kSites));
        kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_geositePath = path;
        kvproxy::Singleton<GeositeSource>::instance()->setFileSettings({dataFolder, ""});
        return path;
    }

    // Dispatch leaves its decision in the remote endpoint, which is why the same object is handed
    // over twice and read afterwards.
    std::string dispatchHost(const std::shared_ptr<DefaultDispatcher>& dispatcher, const char* host)
    {
        auto remote = test::endpoint("93.184.216.34", 443, 6);
        dispatcher->Dispatch(CreateRoutingContext(nullptr, remote, nullptr, host),
                             std::make_shared<OutboundContext>(remote));
        return remote->divertType();
    }

    std::shared_ptr<DefaultDispatcher> makeDispatcher()
    {
        // The outbound gives "block" and the default for domains gives "local", so the returned
        // text tells whether the ads rule matched.
        rapidjson::Document divert = test::parseJson(R"({
            "defaultRoutingHandler": "tunnel", "defaultDnsHandler": "local", "defaultDomainHandler": "local",
            "dispatcher": {"outbounds": [{"tag": "deny", "handler": "block"}],
                           "routing": {"rules": [{"outboundTag": "deny", "domains": ["geosite:ads"]}]}}})");
        return std::make_shared<DefaultDispatcher>(divert);
    }

    Router::test::GeoSiteFixture m_fixture;
};

TEST_F(GeositeSourceTest, OwnFileIsReadOnceAndRemoved)
{
    // The file name "x" only serves to learn the fixture's folder, where install() also writes the
    // geosite file.
    const std::string path = install(std::filesystem::path(m_fixture.path("x")).parent_path().string());
    auto first = makeDispatcher();
    EXPECT_FALSE(std::filesystem::exists(path));
    // The second dispatcher is built after the file is gone, so it can block only from entries
    // kept in memory. The hosts also cover upper case and a trailing dot.
    for (const auto& dispatcher : {first, makeDispatcher()}) {
        EXPECT_EQ(dispatchHost(dispatcher, "www.DoubleClick.net"), "block");
        EXPECT_EQ(dispatchHost(dispatcher, "ads.example.com."), "block");
        EXPECT_EQ(dispatchHost(dispatcher, "track42.io"), "block");
        EXPECT_EQ(dispatchHost(dispatcher, "steampowered.com"), "local");
    }
}

// Being outside the data folder prevents the removal, not the reading: the rule still blocks.
TEST_F(GeositeSourceTest, FileOutsideDataFolderIsReadAndLeft)
{
    kvtest::LogCapture log;
    const std::string path = install("/nonexistent-kv-data-folder");
    auto dispatcher = makeDispatcher();
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(dispatchHost(dispatcher, "ads.example.com"), "block");
    EXPECT_TRUE(log.contains("read and left in place"));
}

TEST_F(GeositeSourceTest, NoPathMeansNoEntriesForTheProcess)
{
    auto dispatcher = makeDispatcher();
    EXPECT_EQ(dispatchHost(dispatcher, "ads.example.com"), "local");
    // Too late: the first dispatcher already fixed the set-up without entries, so the file now
    // configured changes nothing.
    install("/nonexistent-kv-data-folder");
    EXPECT_EQ(dispatchHost(makeDispatcher(), "ads.example.com"), "local");
}

} // namespace
} // namespace dispatcher
