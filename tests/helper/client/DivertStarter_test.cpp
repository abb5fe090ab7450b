/*
 * Drives DivertStarter from configuration text to a started divert, with a recording processor and
 * a recorded list of sent messages in place of the real peers. The fixture resets the shared
 * ClientConfigure around each test, because a start writes its results there. The tests cover a
 * full start and a repeated one, rejected documents, a processor that is absent or refuses, and
 * the HTTP-filter service thread that a start can bring up.
 */
#include "client/DivertStarter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/ClientConfigure.h"
#include "helper/client/RecordingPeers.h"
#include "http/SuperProxyStart.h"

namespace kvproxy {
namespace {

class DivertStarterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset must come before the mode is set, since it discards the instance that holds
        // the mode.
        Singleton<ClientConfigure>::resetInstance();
        Singleton<ClientConfigure>::instance()->m_mode = 8;
    }
    void TearDown() override { Singleton<ClientConfigure>::resetInstance(); }

    // Both callbacks capture the fixture, not a copy of its members. Replacing m_processor
    // therefore affects a starter that already exists, and the starter must not outlive the test.
    DivertStarter makeStarter()
    {
        return DivertStarter([this] { return m_processor; },
                             [this](uint32_t type, const std::string& payload) { m_sent.emplace_back(type, payload); },
                             NetworkQueries{});
    }

    std::shared_ptr<kvtest::RecordingProcessor> m_processor = std::make_shared<kvtest::RecordingProcessor>();
    std::vector<std::pair<uint32_t, std::string>> m_sent;
};

TEST_F(DivertStarterTest, ReadsEverySectionThenStartsTheSessionsOnce)
{
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    config->m_mobile_cdn = R"({"dnsResponseReplace":[{"domain":"a.example","ip":"1.1.1.1"}],"dnsCache":[]})";
    DivertStarter starter = makeStarter();
    const std::string text = kvtest::readFixture("divert/start_full.json");

    EXPECT_TRUE(starter.startDivert(text));

    EXPECT_EQ(config->m_divertRpcAddress, "127.0.0.1");
    EXPECT_EQ(config->m_divertRpcPort, 5300u);
    EXPECT_EQ(config->m_mmdbPath, "/srv/geo.mmdb");
    EXPECT_EQ(config->m_geositePath, "/srv/geosite.dat");
    EXPECT_EQ(config->m_cn2ServerAddr, "1.2.3.4");
    EXPECT_EQ(config->m_cn2DownloadServerAddr, "2.3.4.5");
    EXPECT_EQ(config->m_cn2Addrs, (std::set<std::string>{"1.2.3.4"}));
    EXPECT_FALSE(config->m_isExclusiveNode);
    EXPECT_EQ(config->m_haProxy, (std::vector<HaProxyConfig>{{{"10.6.6.6"}, {443}, "hap"}}));
    EXPECT_EQ(config->m_localaddress, "192.168.1.5");
    EXPECT_EQ(config->m_localdnsservers, (std::vector<std::string>{"8.8.8.8"}));
    EXPECT_EQ(config->m_areaServerAddress, (std::vector<AreaServerAddress>{{"10.4.4.4", "eu", 7000}}));
    EXPECT_EQ(config->m_natOpenDstPorts, (std::set<uint32_t>{3074}));
    // The processor reads the merged text, in which the start configuration's address wins.
    ASSERT_EQ(m_processor->calls, (std::vector<std::string>{"setDivertFilter"}));
    // The search is for compact JSON with domain before ip, so a change in how the merged text is
    // serialized would fail here even if the data were the same.
    EXPECT_NE(m_processor->texts[0].find(R"({"domain":"a.example","ip":"1.1.1.1"})"), std::string::npos);
    EXPECT_EQ(m_sent, (std::vector<std::pair<uint32_t, std::string>>{{11u, ""}}));

    // Starting again returns true but only warns: the sent list still holds the one message from
    // the first call.
    kvtest::LogCapture capture(FarloLog::Debug);
    EXPECT_TRUE(starter.startDivert(text));
    EXPECT_EQ(kvtest::linesAt(capture, "warning"), (std::vector<std::string>{"divert is already started"}));
    EXPECT_EQ(m_sent.size(), 1u);
}

struct FailCase {
    const char* fixture;
    std::vector<std::string> errors;
};

// The base fixture is a plain Test, so the parameter comes in through WithParamInterface, which
// keeps SetUp and makeStarter usable here.
class DivertStarterFailTest : public DivertStarterTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(DivertStarterFailTest, ARejectedDocumentChangesNothingAndMayBeRetried)
{
    const FailCase& c = GetParam();
    DivertStarter starter = makeStarter();
    kvtest::LogCapture capture(FarloLog::Debug);
    EXPECT_FALSE(starter.startDivert(kvtest::readFixture(std::string("divert/") + c.fixture + ".json")));
    EXPECT_EQ(kvtest::linesAt(capture, "error"), c.errors);
    EXPECT_FALSE(starter.started());
    EXPECT_TRUE(m_sent.empty());
    // A rejected document must be stopped before the processor is asked, so no call is recorded,
    // and the fields below must still be empty.
    EXPECT_TRUE(m_processor->calls.empty());
    const ClientConfigure* config = Singleton<ClientConfigure>::instance();
    EXPECT_TRUE(config->m_cn2Addrs.empty());
    EXPECT_TRUE(config->m_divertRpcAddress.empty());
    EXPECT_TRUE(config->m_localdnsservers.empty());
}

// Only error lines are compared, without a level prefix. In each row the last line names the check
// that stopped the start, and the lines before it give the cause. For empty_divert the first two
// come from the divert check itself and the third is added around it.
const FailCase kFailCases[] = {
    {"empty_divert",
     {"divert config don't have dns object", "check divert config failed", "divert config check failed"}},
    {"start_acclink_broken", {"no cn2_config found", "cn2 config check failed"}},
    // Without "acclink" the legacy access link "cn2" is required.
    {"start_no_access_link", {"divert config not have the cn2 object", "cn2 config check failed"}},
    {"start_local_broken", {"local divert config mark is invalied", "local config check failed"}},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, DivertStarterFailTest, ::testing::ValuesIn(kFailCases),
                         [](const auto& info) { return std::string(info.param.fixture); });

TEST_F(DivertStarterTest, ProcessorRefusalOrAbsenceLeavesTheDivertNotStarted)
{
    const std::string text = kvtest::readFixture("divert/start_full.json");
    std::shared_ptr<kvtest::RecordingProcessor> processor = m_processor;
    // The starter is built while there is no processor, and the same starter succeeds further
    // down, which shows that the provider is asked on each attempt and its result is not kept.
    m_processor = nullptr;
    DivertStarter starter = makeStarter();
    {
        kvtest::LogCapture capture(FarloLog::Debug);
        EXPECT_FALSE(starter.startDivert(text));
        EXPECT_EQ(kvtest::linesAt(capture, "error"), (std::vector<std::string>{"init divert filter failed"}));
    }
    m_processor = processor;
    m_processor->filterResult = false;
    EXPECT_FALSE(starter.startDivert(text));
    m_processor->filterResult = true;
    EXPECT_TRUE(starter.startDivert(text));
    // Three attempts leave one message, so nothing is sent for an attempt that the processor did
    // not accept.
    EXPECT_EQ(m_sent.size(), 1u);
}

// With intercept domains and the proxy-mode DNS on, a divert text that carries the HTTP-filter
// service's settings builds its document and starts its service thread; the engine's stop
// (which destroys the controller) lets the thread go and says so.
TEST_F(DivertStarterTest, TheHttpFilterServiceThreadStartsWithTheDivertAndStopsWithTheEngine)
{
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    // Both settings have to be in place before startDivert, and after SetUp, whose reset would
    // drop them.
    config->m_superProxyDomains = {"intercept.example"};
    config->m_enableProxyModeDNS = true;
    nlohmann::json document = nlohmann::json::parse(kvtest::readFixture("divert/start_full.json"));
    document["http_filter"] = {{"httpFilterService", {{"routes", nlohmann::json::array()}}}};
    // TearDown resets only ClientConfigure, so this test has to clear the filter controller
    // itself, here and at the end.
    Singleton<SuperProxyStart>::resetInstance();
    SuperProxyStart* filter = Singleton<SuperProxyStart>::instance();
    ASSERT_TRUE(filter->allocatePorts(2));
    // Checked before the start so that the thread seen afterwards can only come from startDivert.
    ASSERT_FALSE(filter->hasServiceThread());

    kvtest::LogCapture capture(FarloLog::Debug);
    DivertStarter starter = makeStarter();
    ASSERT_TRUE(starter.startDivert(document.dump()));
    EXPECT_TRUE(filter->isConfigured());
    EXPECT_TRUE(filter->hasServiceThread());
    EXPECT_FALSE(filter->config().empty());
    EXPECT_EQ(capture.count("init http-filter start config success!"), 1u);
    EXPECT_EQ(capture.count("after start http-filter service!"), 1u);

    // A second start replaces the thread after waiting for the first.
    filter->start();
    EXPECT_TRUE(filter->hasServiceThread());

    // Destroying the controller is what ends the thread. The capture is still active, and back()
    // requires these two messages to be the last at their levels.
    Singleton<SuperProxyStart>::resetInstance();
    EXPECT_EQ(kvtest::linesAt(capture, "debug").back(), "http-filter destruction");
    EXPECT_EQ(kvtest::linesAt(capture, "info").back(), "http-filter service thread stopped!");
    EXPECT_EQ(capture.count("http-filter stop error!"), 0u);
    // Calling instance() here creates a new controller, which is why one more reset follows.
    EXPECT_FALSE(Singleton<SuperProxyStart>::instance()->isConfigured()) << "the next start gets a fresh controller";
    Singleton<SuperProxyStart>::resetInstance();
}

} // namespace
} // namespace kvproxy
