// The control sessions of the other paths against the test relay: the hook session (failures
// become reconnects), the process-divert session (its game's credentials, DISCONNECTED once), the
// cn2 and HA sessions (the path password setting, their address walks, ADDITIONAL_NODE_UPLOAD),
// and the area session (area events, stops instead of reconnecting).
#include <gtest/gtest.h>

#include "helper/session/SessionPeers.h"
#include "session/Cn2ControlSession.h"
#include "session/HaProxyControlSession.h"
#include "session/HookControlSession.h"
#include "session/MultiAreaControlSession.h"
#include "session/MultiProcessControlSession.h"

namespace kvtest {
namespace {

using kvproxy::ControlSession;

// Shared ground for the session variants: a configured client, a test relay, and a recorder for
// what a session reports. Each test starts the relay first and then builds its own session type
// into the base pointer, which lets the helpers and the teardown treat the variants alike.
class VariantTest : public ::testing::Test {
protected:
    void SetUp() override { configureClient(); }
    void TearDown() override
    {
        // A test may have released its session already. Typed pointers local to a test body are
        // gone by now, so they do not keep the session alive during this check.
        if (session) {
            stopAndExpectFreed(session, *io);
        }
        // The settings are installed process-wide; defaults are put back so that the next test
        // does not inherit this relay's.
        kvproxy::installControlSettings(kvproxy::ControlSettings());
    }

    // Called before the session is built, so that the relay's settings are installed by the time
    // it starts. With answering false no control port answers the probe.
    void startRelay(TestRelayOptions options, bool answering = true)
    {
        relay = std::make_unique<TestRelay>(std::move(options));
        kvproxy::ControlSettings settings = relaySettings(*relay, tunnels, answering);
        // Differs from the token "secret" used by other tests, so a login shows which of the two a
        // session sent.
        settings.pathPassword = "path-secret";
        kvproxy::installControlSettings(settings);
    }
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = kLoadedWait)
    {
        return runUntil(*io, done, bound);
    }
    bool waitState(uint32_t state)
    {
        return waitFor([&] { return session->state() == state; });
    }
    void runFor(std::chrono::milliseconds span)
    {
        // An io_context that ran out of work stays stopped, and run_for would return at once
        // without this.
        io->restart();
        io->run_for(span);
    }

    // Members are destroyed in reverse order, so the loop and the recorder, which sessions reach
    // through a raw pointer, outlive the fixture's own session reference.
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    ReportRecorder recorder;
    std::shared_ptr<RecordingTunnels> tunnels = std::make_shared<RecordingTunnels>();
    std::unique_ptr<TestRelay> relay;
    std::shared_ptr<ControlSession> session;
};

TEST_F(VariantTest, HookSessionTurnsFailuresIntoReconnects)
{
    startRelay(relayOptions());
    session = std::make_shared<kvproxy::HookControlSession>(&recorder, io, 2, 9);
    session->start("127.0.0.1", {});
    ASSERT_TRUE(waitState(ControlSession::kOnline));
    EXPECT_EQ(recorder.connectedCount(), 1u);
    // The relay goes away and comes back without its logins: the base session would report
    // CONNECTED_TIMEOUT while it is gone; the hook session reports nothing and logs in again.
    relay->stop();
    ASSERT_TRUE(waitState(ControlSession::kReconnecting));
    // Keeps the loop turning while the relay is gone, so that a timeout report would have time to
    // appear.
    runFor(std::chrono::milliseconds(1500));
    relay->restart();
    // The expected count is that of the login after the restart; a counter running on from the
    // first login would show 2.
    ASSERT_TRUE(waitFor([&] { return relay->counter("auth_successes") == 1 && session->state() == 3; }));
    // Reports other than the connected notice are allowed as long as they carry code 0, that is,
    // no failure.
    for (const Report& report : recorder.reports) {
        if (report.kind != "connected") {
            EXPECT_EQ(report.code, 0u) << report.name;
        }
    }
    EXPECT_EQ(recorder.count("CONNECTED_TIMEOUT"), 0u);
}

TEST_F(VariantTest, ProcessSessionLogsInForItsGameAndDisconnectsOnce)
{
    // The credentials come from this shared configuration, so it is filled in before getAuthInfo
    // and the login read it.
    kvproxy::ClientConfigure* config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
    config->m_username = "u";
    config->m_clientType = 3;
    config->m_sn = "s";
    config->m_authData = "secret"; // the relay's password: the token of the first login
    startRelay(relayOptions());
    auto process = std::make_shared<kvproxy::MultiProcessControlSession>(&recorder, io, 1234);
    session = process;
    std::string user, password, area;
    uint32_t method = 0;
    process->getAuthInfo(user, password, method, area);
    // Joined with "&" from the user name "u", client type 3, the session's id 1234 and the serial
    // field "s".
    EXPECT_EQ(user, "u&3&1234&s");
    EXPECT_EQ(method, 6u);
    EXPECT_EQ(password, "secret");
    session->start("127.0.0.1", {});
    ASSERT_TRUE(waitState(ControlSession::kOnline));
    // Waited for on its own, so the test does not rely on the report arriving together with the
    // online state.
    ASSERT_TRUE(waitFor([&] { return recorder.count("CONNECTED") == 1; }));
    EXPECT_EQ(recorder.find("CONNECTED")->detail, 1234);
    EXPECT_EQ(recorder.reports.front().kind, "connected");
    // The notice carries the session's mode, which this type sets itself: its constructor is given
    // none.
    EXPECT_EQ(recorder.reports.front().code, 6u);
    session->stop();
    // The loop has not run since the stop, so the report must be made inside stop() itself.
    ASSERT_EQ(recorder.count("DISCONNECTED"), 1u);
    EXPECT_EQ(recorder.find("DISCONNECTED")->code, 0u);
    EXPECT_EQ(recorder.find("DISCONNECTED")->detail, 1234);
    // Detached: neither a second stop nor its destruction reports again.
    session->stop();
    // Both references have to go before the session can be destroyed. Teardown then finds the
    // pointer empty and skips its stop.
    session.reset();
    process.reset();
    EXPECT_EQ(recorder.count("DISCONNECTED"), 1u);
}

TEST_F(VariantTest, ProcessSessionRefusedReportsTheFailureThenDisconnected)
{
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_authData = "not-the-password";
    startRelay(relayOptions());
    session = std::make_shared<kvproxy::MultiProcessControlSession>(&recorder, io, 1234);
    session->start("127.0.0.1", {});
    ASSERT_TRUE(waitFor([&] { return recorder.count("DISCONNECTED") == 1; }));
    ASSERT_EQ(recorder.reports.size(), 2u);
    EXPECT_EQ(recorder.reports[0].name, "AUTH_FAILED");
    // 0xEA00 is 59904, so the reported code is 259904: the relay's refusal code on top of a base
    // of 200000.
    EXPECT_EQ(recorder.reports[0].code, 200000u + 0xEA00);
    EXPECT_EQ(recorder.reports[0].detail, 1234);
    // After a failure DISCONNECTED repeats the failure's code, where a requested stop reports 0.
    // The order matters too: the failure comes first.
    EXPECT_EQ(recorder.reports[1].code, 200000u + 0xEA00);
    EXPECT_EQ(session->state(), ControlSession::kStopped);
    session->stop();
    EXPECT_EQ(recorder.reports.size(), 2u);
}

TEST_F(VariantTest, Cn2SessionUsesThePathPasswordSettingAndRaisesItsFlag)
{
    TestRelayOptions options = relayOptions();
    // The relay now takes only the path password, so going online proves that the session sent
    // that setting and not the client's token.
    options.password = "path-secret";
    startRelay(options);
    kvproxy::ClientConfigure* config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
    config->m_cn2Addrs = {"127.0.0.1"};
    session = std::make_shared<kvproxy::Cn2ControlSession>(&recorder, io, 2, 13);
    session->start("127.0.0.1", {});
    ASSERT_TRUE(waitState(ControlSession::kOnline));
    EXPECT_TRUE(config->m_cn2Connected);
    const Report* report = recorder.find("ADDITIONAL_NODE_UPLOAD");
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->message, R"({"type":"cn2","eventName":"AUTH_SUCCESS","errorCode":0,"address":"127.0.0.1"})");
    EXPECT_EQ(recorder.connectedCount(), 1u);
    ASSERT_EQ(relay->command("offline 1 3"), "ok 1");
    ASSERT_TRUE(waitState(ControlSession::kStopped));
    EXPECT_FALSE(config->m_cn2Connected);
    // The plain control session reports FORCE_OFFLINE when the relay sends it offline; this one
    // only stops and lowers its flag.
    EXPECT_EQ(recorder.count("FORCE_OFFLINE"), 0u);
}

// Mode 14 works with the download address list and flag, where mode 13 in the test above uses the
// plain cn2 pair.
TEST_F(VariantTest, Cn2SessionWalksItsAddressesThenStops)
{
    startRelay(relayOptions(), false);
    relay->stop(); // nothing answers anywhere
    kvproxy::ClientConfigure* config = kvproxy::Singleton<kvproxy::ClientConfigure>::instance();
    config->m_cn2DownloadAddrs = {"127.0.0.2", "127.0.0.3"};
    // Raised by hand, so that the check below can see the first failure lower it.
    config->m_cn2DownloadConnected = true;
    auto cn2 = std::make_shared<kvproxy::Cn2ControlSession>(&recorder, io, 2, 14);
    session = cn2;
    cn2->start("127.0.0.1", {});
    EXPECT_EQ(cn2->serverAddresses(), (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3"}));
    EXPECT_EQ(cn2->serverAddress(), "127.0.0.1");
    // Timeouts are fed in directly and the loop never runs, so the walk does not depend on timers.
    // Three addresses take three failures: the first two each move on by one, the third stops the
    // session and sets the index back to 0.
    cn2->reportEvent(202016, "CONNECTING_TIMEOUT");
    EXPECT_EQ(cn2->serverAddress(), "127.0.0.2");
    EXPECT_FALSE(config->m_cn2DownloadConnected);
    cn2->reportEvent(202016, "CONNECTING_TIMEOUT");
    EXPECT_EQ(cn2->serverAddress(), "127.0.0.3");
    cn2->reportEvent(202016, "CONNECTING_TIMEOUT");
    EXPECT_EQ(cn2->state(), ControlSession::kStopped);
    EXPECT_EQ(cn2->addressIndex(), 0);
    EXPECT_TRUE(recorder.reports.empty()); // failures are not the engine client's business
}

TEST_F(VariantTest, HaSessionLogsInWithItsOutTagAndReportsTheNode)
{
    TestRelayOptions options = relayOptions();
    options.password = "path-secret";
    startRelay(options);
    auto hap = std::make_shared<kvproxy::HaProxyControlSession>(&recorder, io, 2, "hap_eu");
    session = hap;
    std::string user, password, area;
    uint32_t method = 0;
    hap->getAuthInfo(user, password, method, area);
    // The out tag travels in the area field of the credentials.
    EXPECT_EQ(area, "hap_eu");
    EXPECT_EQ(password, "path-secret");
    hap->start(std::vector<std::string>{"127.0.0.1"}, std::vector<uint16_t>{2080});
    ASSERT_TRUE(waitState(ControlSession::kOnline));
    const Report* report = recorder.find("ADDITIONAL_NODE_UPLOAD");
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->message, R"({"type":"hap","eventName":"AUTH_SUCCESS","errorCode":0,"address":"127.0.0.1"})");
}

TEST_F(VariantTest, HaSessionWalksItsListOnceAndStops)
{
    startRelay(relayOptions(), false);
    relay->stop();
    auto hap = std::make_shared<kvproxy::HaProxyControlSession>(&recorder, io, 2, "hap_eu");
    session = hap;
    // An empty list leaves the address empty and does not spoil the session: the next start, with
    // a real list, works.
    hap->start(std::vector<std::string>{}, std::vector<uint16_t>{2080}); // "hap address is nullptr"
    EXPECT_EQ(hap->serverAddress(), "");
    hap->start(std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.4"}, std::vector<uint16_t>{2080});
    EXPECT_EQ(hap->serverAddress(), "127.0.0.2");
    // The addresses expected after the first and second timeout. The first one leaves the session
    // on its starting address, unlike the cn2 walk, the second moves it to the next entry, and the
    // third, below, stops it.
    const std::vector<std::string> expected = {"127.0.0.2", "127.0.0.3"};
    for (const std::string& next : expected) {
        hap->reportEvent(202016, "CONNECTING_TIMEOUT");
        EXPECT_EQ(hap->serverAddress(), next);
        EXPECT_NE(hap->state(), ControlSession::kStopped);
    }
    hap->reportEvent(202016, "CONNECTING_TIMEOUT");
    EXPECT_EQ(hap->state(), ControlSession::kStopped);
    hap->reportEvent(202016, "CONNECTING_TIMEOUT"); // stopped: nothing more
    EXPECT_EQ(hap->state(), ControlSession::kStopped);
    EXPECT_TRUE(recorder.reports.empty());
}

TEST_F(VariantTest, AreaSessionReportsAreaEventsAndStopsOnTimeout)
{
    // An area session logs in with the client's token, not with the path password.
    kvproxy::Singleton<kvproxy::ClientConfigure>::instance()->m_authData = "secret";
    startRelay(relayOptions());
    auto area = std::make_shared<kvproxy::MultiAreaControlSession>(&recorder, io, 2, "eu");
    session = area;
    area->start("127.0.0.1", {});
    ASSERT_TRUE(waitState(ControlSession::kOnline));
    const Report* success = recorder.find("MULTI_AREA_QUALITY_EVENT");
    ASSERT_NE(success, nullptr);
    EXPECT_EQ(success->code, 0u);
    // The detail is the game the session was built with, and the connected notice further down
    // carries mode 7.
    EXPECT_EQ(success->detail, 2);
    EXPECT_EQ(success->message,
              R"({"type":"multiArea","eventName":"AUTH_SUCCESS","errorCode":0,"address":"127.0.0.1","area":"eu"})");
    EXPECT_EQ(recorder.connectedCount(), 1u);
    EXPECT_EQ(recorder.reports.front().code, 7u);
    // Silence: the area session does not reconnect for long; its timeout stops it.
    relay->stop();
    // The first event was the login's success, so the second is the timeout. Being the last
    // report, it also shows that the stop adds none of its own.
    ASSERT_TRUE(waitFor([&] { return recorder.count("MULTI_AREA_QUALITY_EVENT") == 2; }));
    EXPECT_EQ(recorder.reports.back().code, 202012u);
    EXPECT_EQ(session->state(), ControlSession::kStopped);
}

// A timeout before the session was ever online has its own event name, apart from the quality
// events of an established one. It also ends the session, whereas the plain control session
// reports its connecting timeout and keeps trying.
TEST_F(VariantTest, AreaSessionConnectTimeoutIsATryAccelerationEvent)
{
    startRelay(relayOptions(), false);
    relay->stop();
    session = std::make_shared<kvproxy::MultiAreaControlSession>(&recorder, io, 2, "us");
    session->start("127.0.0.1", {});
    ASSERT_TRUE(waitFor([&] { return recorder.count("MULTI_AREA_TRYACC_EVENT") == 1; }));
    EXPECT_EQ(recorder.reports.back().code, 202016u);
    EXPECT_EQ(session->state(), ControlSession::kStopped);
}

} // namespace
} // namespace kvtest
