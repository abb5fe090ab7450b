/*
 * Parses start documents into the process-wide objects and checks what each one holds afterwards.
 * The test body resets nothing itself: the fixture class replaces four singletons, then the body
 * feeds a case's documents in turn to parseStartConfig, with one recording section reader and one
 * identity, and passes an Outcome to the case's verify function. The cases look at the
 * configuration records, rate limiter, domain filter, delay detection, reader calls and log
 * together. Since the table calls the parser directly, a last test confirms that the well-typed
 * fixtures also pass the check.
 */
#include "client/StartConfigParser.h"

#include <arpa/inet.h>

#include <functional>

#include <gtest/gtest.h>

#include "client/StartConfigCheck.h"
#include "common/ClientConfigure.h"
#include "helper/client/ConfigFixtures.h"
#include "http/SuperProxyStart.h"
#include "ping/report/DelayDetectionManager.h"
#include "ratelimit/RateLimiterManager.h"

namespace kvproxy {
namespace {

// Records which section readers the parser hands the text to, in order.
class RecordingReaders : public StartSectionReaders {
public:
    // Each override drops the text, so these tests cover which sections are handed on and in what
    // order, but not what a section reader makes of them.
    void parseRedirect(const std::string&) override { m_calls.push_back("redirect"); }
    void parseMultiNetLink(const std::string&) override { m_calls.push_back("multiNetLink"); }
    void parseMultiLink(const std::string&) override { m_calls.push_back("multiLink"); }
    void parseMultiAreaLinks(const std::string&) override { m_calls.push_back("multiAreaLinks"); }

    // Cleared before each fixture is parsed, so a verify function sees the calls made for the last
    // document only.
    std::vector<std::string> m_calls;
};

// Holds only references, to the configuration singleton and to locals of the test body, so it is
// valid just while the verify call runs and must not be stored.
struct Outcome {
    ClientConfigure& config;
    const StartIdentity& identity;
    const std::vector<std::string>& calls;
    const kvtest::LogCapture& log;
};

struct ParseCase {
    const char* name;
    std::vector<const char*> fixtures; // parsed in order, without a reset in between
    std::function<void(const Outcome&)> verify;
};

// Gives network byte order, as inet_addr does, which is the form the tun address fields hold. Text
// that is no address would come back as 0xFFFFFFFF, so pass valid literals only.
uint32_t ipv4(const char* text)
{
    return inet_addr(text);
}

// An absent bucket gives -1, so a missing one fails a rate comparison instead of dereferencing
// null.
double bucketRate(const std::shared_ptr<TokenBucket>& bucket)
{
    return bucket ? bucket->rate() : -1.0;
}

const ParseCase kCases[] = {
    {"full",
     {"parse_full"},
     [](const Outcome& o) {
         const ClientConfig& c = o.config;
         EXPECT_EQ(o.identity.m_mainGameId, 5u);
         EXPECT_EQ(o.identity.m_clientMode, 0u);
         EXPECT_EQ(c.m_username, "player");
         EXPECT_EQ(c.m_password, "pw");
         EXPECT_EQ(c.m_sn, "SN-1");
         EXPECT_EQ(c.m_clientType, 3u);
         EXPECT_EQ(c.m_gameId, 5u);
         EXPECT_EQ(c.m_serverAddress, "203.0.113.10");
         EXPECT_EQ(c.m_serverPort, 443); // the VLESS server's port and our user id there
         EXPECT_EQ(c.m_vlessId, "b831381d-6324-4d53-ad4f-8cda48b30811");
         EXPECT_EQ(c.m_eventId, 11u);
         EXPECT_EQ(c.m_groupId, "g1");
         EXPECT_EQ(c.m_loginToken, "tok");
         EXPECT_EQ(c.m_productLineType, "desk");
         EXPECT_EQ(c.m_productLineVersion, "2.4.1");
         EXPECT_EQ(c.m_serverId, 77u);
         EXPECT_EQ(c.m_selectZoneFlag, "east");
         EXPECT_TRUE(c.m_pingFullLink);
         EXPECT_FALSE(c.m_forceUseTls); // the client key wins over the profile
         EXPECT_EQ(c.m_authMethod, "token");
         EXPECT_EQ(c.m_enableFakeTcp, 12);

         EXPECT_EQ(c.m_rpcListenAddress, "127.0.0.1");
         EXPECT_EQ(c.m_rpcListenPort, 6000);
         EXPECT_EQ(c.m_rpcExchangedAddresses, (std::vector<uint32_t>{0xC000021E, 0xC000021F}));
         EXPECT_EQ(c.m_rpcExchangeReplacement, 0xC0000220u);
         EXPECT_EQ(c.m_hookDefaultDestination, 0xC0000221u);
         EXPECT_EQ(c.m_sessionSize, 2000u);
         EXPECT_TRUE(c.m_enableSpeedCounter);
         EXPECT_EQ(c.m_tunId, "utun9");
         EXPECT_EQ(c.m_loginTunId, "utun9");
         EXPECT_EQ(c.m_tunName, "tun-q");
         EXPECT_EQ(c.m_tunIp, ipv4("10.8.0.2"));
         EXPECT_EQ(c.m_tunMask, ipv4("255.255.255.0"));
         EXPECT_EQ(c.m_tunGW, ipv4("10.8.0.1"));
         EXPECT_EQ(c.m_upDownScript, "/bin/up");
         EXPECT_EQ(c.m_userArgs, "-v");
         EXPECT_EQ(c.m_tableIndex, 100);
         EXPECT_EQ(c.m_mark, 7u);
         EXPECT_TRUE(c.m_enableTProxy);
         EXPECT_EQ(c.m_tcpRateLimit, 384u);
         EXPECT_EQ(Singleton<RateLimiterManager>::instance()->totalLimit(),
                   1000u); // the upload limit, the first one given
         auto* limiter = Singleton<RateLimiterManager>::instance();
         // A bucket's rate is its limit times 1.024: 1000 gives 1024 for upload and 2000 gives
         // 2048 for download. The 384 in m_tcpRateLimit plays no part in either figure here.
         EXPECT_DOUBLE_EQ(bucketRate(limiter->upload()), 1024.0);
         EXPECT_DOUBLE_EQ(bucketRate(limiter->download()), 2048.0);
         EXPECT_DOUBLE_EQ(limiter->upload()->capacity(), 52428800.0);

         auto* filter = Singleton<SuperProxyStart>::instance();
         EXPECT_EQ(c.m_rpcAddress, "127.0.0.1");
         EXPECT_EQ(c.m_rpcPort, 49252);
         EXPECT_EQ(c.m_servicePort, 49253);
         // The record keeps the empty domain but the filter does not, so the two sets differ by
         // one entry. Both names are still logged, which is why a line ending in "intercept:" with
         // nothing after it is expected below.
         EXPECT_EQ(c.m_superProxyDomains, (std::unordered_set<std::string>{"intercept.example", ""}));
         EXPECT_EQ(filter->m_domains, (std::unordered_set<std::string>{"intercept.example"}));
         EXPECT_EQ(filter->m_logLevel, "info");
         EXPECT_EQ(filter->m_certificate, "PEM");

         // A window port above 65535 drops its entry rather than wrapping to 4464.
         const std::vector<MultiWindowEntry> windows = {
             {"192.0.2.20", 7000, {}}, {"192.0.2.21", 7002, {7001}}, {"192.0.2.22", 7003, {}}};
         EXPECT_EQ(c.m_multiWindows, windows);
         // First name wins, case folded; 0 becomes 1 with windows; 65536 is held at 65535.
         EXPECT_EQ(c.m_accprocessLimitInfo,
                   (std::unordered_map<std::string, uint16_t>{{"game.exe", 3}, {"zero", 1}, {"big", 65535}}));
         EXPECT_EQ(c.m_controlPorts, std::vector<uint16_t>{8000});
         // Compare the minimal case, which calls multiLink and multiAreaLinks and leaves out
         // multiNetLink. In the cases here the two groups exclude each other, and redirect comes
         // first in both.
         EXPECT_EQ(o.calls, (std::vector<std::string>{"redirect", "multiNetLink"}));
         EXPECT_EQ(c.m_sni, (std::set<std::string>{"a.example", "b.example"}));
         EXPECT_TRUE(Singleton<DelayDetectionManager>::instance()->isEnable());

         // Each line is looked up on its own, so neither the order nor other lines in between
         // matter here, unlike the exact comparison in the check's tests. On failure the whole log
         // is printed.
         for (const char* line :
              {"info: config, main game id:5",
               "info: user name:player, server ip:203.0.113.10, vpn mode:0, game id:5, zone:east",
               "info: Parameter standardization enableFakeTcp: 12", "info: upLimit:1000, downLimit:2000",
               "debug: set http domain intercept:intercept.example", "debug: set http domain intercept:",
               "debug: set LB port:8000", "debug: Parameter standardization SNI", "debug: DOVERIZ_TLS_SNI size: 2"}) {
             const auto lines = kvtest::levelledLines(o.log);
             EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << o.log.text();
         }
     }},
    {"minimal",
     {"parse_minimal"},
     [](const Outcome& o) {
         const ClientConfig& c = o.config;
         const ClientConfig fresh;
         // The wrong_types case gets the same 1 when the key holds another class. The value is a
         // plain signed number and not a flag: the full case expects 12, old_link 0 and sni_array
         // -3.
         EXPECT_EQ(c.m_enableFakeTcp, 1);
         EXPECT_TRUE(c.m_authMethod.empty());
         EXPECT_EQ(c.m_tunIp, 0u);
         // No table is shown by -1, whereas an unset mark or tun address is 0.
         EXPECT_EQ(c.m_tableIndex, -1);
         EXPECT_TRUE(c.m_rpcAddress.empty());
         EXPECT_EQ(c.m_rpcPort, 0);
         EXPECT_TRUE(c.m_rpcExchangedAddresses.empty()); // no exchange unless configured
         EXPECT_EQ(c.m_rpcExchangeReplacement, 0u);
         EXPECT_EQ(c.m_hookDefaultDestination, 0u); // none unless configured: such connections are closed
         EXPECT_EQ(Singleton<SuperProxyStart>::instance()->firstPort(), 0);
         // With no limits given, both directions still get a bucket, at 384 × 1.024 = 393.216. A
         // bucket that exists is therefore no sign that a limit was asked for; totalLimit, checked
         // next, tells the two apart.
         EXPECT_DOUBLE_EQ(bucketRate(Singleton<RateLimiterManager>::instance()->upload()), 384 * 1.024);
         EXPECT_DOUBLE_EQ(bucketRate(Singleton<RateLimiterManager>::instance()->download()), 384 * 1.024);
         EXPECT_EQ(Singleton<RateLimiterManager>::instance()->totalLimit(),
                   0u); // the buckets are set, but the start asked for no limit
         EXPECT_EQ(o.calls, (std::vector<std::string>{"redirect", "multiLink", "multiAreaLinks"}));
         EXPECT_TRUE(c.m_sni.empty());
         const auto lines = kvtest::levelledLines(o.log);
         // Only the last three lines are compared, which also pins delay detection as the final
         // step that logs. Its failure does not fail the parse, since the test body has already
         // asserted a true result.
         const std::vector<std::string> tail(lines.end() - 3, lines.end());
         EXPECT_EQ(tail,
                   (std::vector<std::string>{
                       "info: The acceleration configuration parameters do not include latency detection configuration",
                       "error: parse delay detection config failed", "debug: delay detection init failed"}));
     }},
    // A default destination that is no IPv4 text leaves none, and says so.
    {"hook_not_an_address",
     {"parse_hook_not_an_address"},
     [](const Outcome& o) {
         // A bad address costs only its own field: the listen port is still set to 6000 and the
         // parse still succeeds.
         EXPECT_EQ(o.config.m_hookDefaultDestination, 0u);
         EXPECT_EQ(o.config.m_rpcListenPort, 6000);
         EXPECT_TRUE(o.log.contains("hook default destination not used")) << o.log.text();
     }},
    // Optional keys of another class count as missing: nothing they would set changes.
    {"wrong_types",
     {"parse_wrong_types"},
     [](const Outcome& o) {
         // The test body has already asserted that the parse returned true, so mistyped optional
         // keys do not fail a document at this stage; they only leave their fields at the values
         // below.
         const ClientConfig& c = o.config;
         EXPECT_TRUE(c.m_groupId.empty());
         EXPECT_TRUE(c.m_loginToken.empty());
         EXPECT_FALSE(c.m_pingFullLink);
         EXPECT_FALSE(c.m_forceUseTls);
         EXPECT_EQ(c.m_sessionSize, 0u);
         EXPECT_FALSE(c.m_enableSpeedCounter);
         EXPECT_TRUE(c.m_tunId.empty());
         EXPECT_TRUE(c.m_tunName.empty());
         EXPECT_EQ(c.m_tunIp, 0u);
         EXPECT_EQ(c.m_tableIndex, -1);
         EXPECT_EQ(c.m_mark, 0u);
         EXPECT_FALSE(c.m_enableTProxy);
         EXPECT_TRUE(c.m_rpcListenAddress.empty());
         EXPECT_EQ(c.m_enableFakeTcp, 1);
         EXPECT_TRUE(c.m_authMethod.empty());
         EXPECT_TRUE(c.m_multiWindows.empty());
         EXPECT_EQ(c.m_sni, std::set<std::string>{"a.example"});
         EXPECT_EQ(Singleton<RateLimiterManager>::instance()->totalLimit(), 0u); // -5 and "7" are no limits
         // Refused limits end up like absent ones: both buckets run at 384 × 1.024, the same as in
         // the minimal case.
         EXPECT_DOUBLE_EQ(bucketRate(Singleton<RateLimiterManager>::instance()->upload()), 384 * 1.024);
         EXPECT_DOUBLE_EQ(bucketRate(Singleton<RateLimiterManager>::instance()->download()), 384 * 1.024);
         EXPECT_EQ(o.calls, (std::vector<std::string>{"redirect", "multiLink", "multiAreaLinks"}));
         EXPECT_TRUE(o.log.contains("DOVERIZ_ENABLE_FACKTCP is not string"));
         // A DOVERIZ_TLS_SNI of the wrong class makes the parser turn to "SNI". The size of 3
         // logged for that list is not the size of the result, as only a.example ends up in the
         // set.
         EXPECT_TRUE(o.log.contains("DOVERIZ_TLS_SNI is not string"));
         EXPECT_TRUE(o.log.contains("SNI size: 3"));
     }},
    // Without a reset the default record keeps its game: the new main game gets a record of its
    // own for the server address and mode, everything else still goes to the default record.
    {"second_game",
     {"parse_minimal", "parse_second_game"},
     [](const Outcome& o) {
         EXPECT_EQ(o.identity.m_mainGameId, 7u);
         EXPECT_EQ(o.identity.m_clientMode, 9u);
         // Asserted first because the checks that follow read game 7's record, which would mean
         // nothing if none had been added.
         ASSERT_EQ(o.config.gameConfigs().size(), 1u);
         const ClientConfig& game = o.config.getGameConfig(7);
         // Compares addresses, not contents: the lookup for game 7 must hand back a separate
         // record and not the default one under another id.
         EXPECT_NE(&game, &o.config.defaultConfig());
         EXPECT_EQ(game.m_serverAddress, "203.0.113.77");
         EXPECT_EQ(game.m_mode, 9u);
         // The VLESS server's port and user id go with the address, into the game's record.
         EXPECT_EQ(game.m_serverPort, 8443);
         EXPECT_EQ(game.m_vlessId, "b831381d-6324-4d53-ad4f-8cda48b30812");
         EXPECT_EQ(o.config.m_serverPort, 443);
         EXPECT_EQ(o.config.m_vlessId, "");
         EXPECT_EQ(o.config.m_serverAddress, "203.0.113.10");
         EXPECT_EQ(o.config.m_mode, 0u);
         EXPECT_EQ(o.config.m_gameId, 5u);
         // Shows both halves of the split. The user name was overwritten by the second document,
         // while the address, mode and game id in the default record are still those of the first.
         // The log line is built from the default record, so it joins "other" with game id 5.
         EXPECT_EQ(o.config.m_username, "other");
         EXPECT_TRUE(o.log.contains("user name:other, server ip:203.0.113.10, vpn mode:0, game id:5, zone:east"));
     }},
    {"profile_rate_zero",
     {"parse_profile_rate_zero"},
     [](const Outcome& o) {
         EXPECT_EQ(o.config.m_tcpRateLimit, 500u);
         EXPECT_EQ(Singleton<RateLimiterManager>::instance()->totalLimit(), 500u); // no upload limit: the download one
         // A limit on one side only leaves the other side without a bucket, in contrast to the
         // minimal case, where both are made. The download rate follows the usual factor: 500 ×
         // 1.024 = 512.
         EXPECT_EQ(Singleton<RateLimiterManager>::instance()->upload(), nullptr);
         EXPECT_DOUBLE_EQ(bucketRate(Singleton<RateLimiterManager>::instance()->download()), 512.0);
         EXPECT_TRUE(o.log.contains("upLimit:0, downLimit:500"));
     }},
    {"old_link",
     {"parse_old_link"},
     [](const Outcome& o) {
         EXPECT_TRUE(o.config.m_authMethod.empty());
         EXPECT_EQ(o.config.m_enableFakeTcp, 0);
         EXPECT_TRUE(o.config.m_sni.empty()); // an empty name list from the entry; "SNI" is not consulted
         // The size line for DOVERIZ_TLS_SNI and the missing one for "SNI" prove together that an
         // entry of the right class is final even when it yields no names.
         EXPECT_TRUE(o.log.contains("DOVERIZ_TLS_SNI size: 0"));
         EXPECT_FALSE(o.log.contains("SNI size: 1"));
         EXPECT_EQ(o.config.m_tunIp, ipv4("10.0.0.1"));
     }},
    {"sni_array",
     {"parse_sni_array"},
     [](const Outcome& o) {
         // As in wrong_types, the entry has the wrong class, so the names come from the fallback.
         // A usable number elsewhere is still taken, as the -3 shows.
         EXPECT_EQ(o.config.m_sni, std::set<std::string>{"c.example"});
         EXPECT_TRUE(o.log.contains("DOVERIZ_TLS_SNI is not string"));
         EXPECT_EQ(o.config.m_enableFakeTcp, -3);
     }},
    {"nul_strings",
     {"parse_nul_strings"},
     [](const Outcome& o) {
         // The two fields treat an embedded NUL differently: the user name ends at it, while the
         // product line type keeps all five characters. The expected string is given its length
         // explicitly, because a plain literal would also stop at the NUL.
         EXPECT_EQ(o.config.m_username, "pla");
         EXPECT_EQ(o.config.m_productLineType, std::string("de\0sk", 5));
     }},
};

class StartConfigParserTest : public ::testing::TestWithParam<ParseCase> {
protected:
    void SetUp() override
    {
        // The parser acts differently once the default record has a game, as second_game shows, so
        // a record left by an earlier case would change where this one's values go. The reset runs
        // once per case and not between its fixtures.
        Singleton<ClientConfigure>::resetInstance();
        Singleton<SuperProxyStart>::resetInstance();
        Singleton<RateLimiterManager>::resetInstance();
        Singleton<DelayDetectionManager>::resetInstance();
    }
};

TEST_P(StartConfigParserTest, FillsTheRecords)
{
    const ParseCase& c = GetParam();
    // One capture and one identity span all the documents of a case: log checks can match a line
    // from any of them, while the identity holds what the last parse left in it.
    kvtest::LogCapture capture(FarloLog::Debug);
    RecordingReaders readers;
    StartIdentity identity;
    for (const char* fixture : c.fixtures) {
        const std::string text = kvtest::readFixture(std::string("start/") + fixture + ".json");
        readers.m_calls.clear();
        // Stops the case at once on failure, so that verify does not run on records that were only
        // partly filled.
        ASSERT_TRUE(parseStartConfig(text, readers, identity));
    }
    c.verify(Outcome{*Singleton<ClientConfigure>::instance(), identity, readers.m_calls, capture});
}

// Tests are named after the case and not its fixture, because a case can have several. Names must
// be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, StartConfigParserTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every parse fixture except the deliberately mistyped one is a document the check accepts.
TEST(StartConfigParser, FixturesPassTheCheck)
{
    for (const char* fixture :
         {"parse_full", "parse_minimal", "parse_second_game", "parse_profile_rate_zero", "parse_old_link",
          "parse_sni_array", "parse_nul_strings", "parse_hook_not_an_address"}) {
        EXPECT_TRUE(checkStartConfig(kvtest::readFixture(std::string("start/") + fixture + ".json"))) << fixture;
    }
}

} // namespace
} // namespace kvproxy
