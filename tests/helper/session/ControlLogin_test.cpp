// Relay login end to end at the level of the login bridge: the bridge, the login library and the
// control channel sockets against the test relay (a separate implementation of the relay's side)
// on loopback, over plain TCP and over TLS with a test CA.
#include <filesystem>

#include <gtest/gtest.h>

#include "support/LoginDriver.h"
#include "support/TestCa.h"
#include "support/TestRelay.h"

namespace kvtest {
namespace {

using kvproxy::Handshake;

Handshake::Endpoint loopback(uint16_t port)
{
    return Handshake::Endpoint(boost::asio::ip::address_v4::loopback(), port);
}

// A folder with a test CA whose server certificate names relay.test and 127.0.0.1.
struct CaFolder {
    std::string path;
    std::unique_ptr<TestCa> ca;
    CaFolder()
    {
        // `mkdtemp` writes the chosen name over the six X characters, so this must be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/kvca.XXXXXX";
        path = mkdtemp(pattern);
        ca = std::make_unique<TestCa>(path, std::vector<std::string>{"DNS:relay.test", "IP:127.0.0.1"});
    }
    ~CaFolder() { std::filesystem::remove_all(path); }
};

// Built on first use and shared by every test in the process, so the CA and its certificate are
// made once. The folder is removed when the process ends.
CaFolder& sharedCa()
{
    static CaFolder folder;
    return folder;
}

// `authType` is the number given to the bridge: 2 logs in without authentication, 3 and 6 use PAP,
// 4 uses CHAP. `switches` go to the test relay unchanged as key=value text and alter how it
// answers.
struct LoginCase {
    const char* name;
    uint32_t authType;
    bool tls;
    std::vector<std::string> switches;
};

// Each test gets its own relay, loop and driver, so the relay's counters start from zero and can
// be compared exactly.
class ControlLogin : public ::testing::TestWithParam<LoginCase> {
protected:
    void SetUp() override
    {
        TestRelayOptions options;
        options.tls = GetParam().tls;
        options.certFile = sharedCa().ca->certFile;
        options.keyFile = sharedCa().ca->keyFile;
        options.tcpDataPorts = 2;
        options.udpDataPorts = 2;
        // Interval and count, which must reach the session as 20 and 4.
        options.heartbeat = "20,4";
        options.switches = GetParam().switches;
        relay = std::make_unique<TestRelay>(options);
        LoginDriver::Options driverOptions;
        driverOptions.authType = GetParam().authType;
        if (GetParam().tls) {
            auto settings = std::make_shared<kvproxy::TlsClientSettings>();
            settings->context = kvproxy::makeTlsClientContext({sharedCa().ca->caFile, ""});
            settings->serverNames = &serverNames;
            tls = settings;
            driverOptions.tls = settings;
        }
        driver = std::make_shared<LoginDriver>(io, driverOptions);
    }
    // Stops the driver while the loop and the relay still exist. The login test has already called
    // `stop` itself by then, so a second call must do no harm.
    void TearDown() override { driver->stop(); }

    Handshake::Endpoint relayEndpoint() const
    {
        return loopback(GetParam().tls ? relay->tlsPort : relay->controlPorts[0]);
    }

    std::set<std::string> serverNames{"relay.test"};
    std::shared_ptr<kvproxy::TlsClientSettings> tls;
    boost::asio::io_context io;
    std::unique_ptr<TestRelay> relay;
    std::shared_ptr<LoginDriver> driver;
};

TEST_P(ControlLogin, LogsInAndKeepsTheLinkAlive)
{
    driver->start(relayEndpoint());
    // Waiting for either outcome lets a refused login fail at once instead of running into the
    // timeout.
    ASSERT_TRUE(runUntil(io, [&] { return driver->saw("auth_success") || driver->saw("auth_failed"); }))
        << driver->lastChannelError;
    ASSERT_TRUE(driver->saw("auth_success"));
    // The configure ack's values reached the session before the success.
    EXPECT_EQ(driver->keepAliveInterval, 20u);
    EXPECT_EQ(driver->keepAliveCount, 4u);
    // The single data ports are the first entries of the full lists, which the next two checks
    // compare as a whole.
    EXPECT_EQ(driver->dataTcp, relay->tcpDataPorts[0]);
    EXPECT_EQ(driver->dataUdp, relay->udpDataPorts[0]);
    EXPECT_EQ(driver->tcpPorts, relay->tcpDataPorts);
    EXPECT_EQ(driver->udpPorts, relay->udpDataPorts);
    EXPECT_EQ(driver->token.size(), 8u);
    EXPECT_EQ(relay->counter("auth_successes"), 1);
    // Heartbeats are answered while the relay answers them.
    ASSERT_TRUE(runUntil(io, [&] { return driver->count("heartbeat") >= 2; }));
    EXPECT_FALSE(driver->saw("keep_alive_timeout"));
    EXPECT_GE(relay->counter("heartbeats"), 2);
    // Stopping the bridge tells the relay.
    driver->stop();
    // The loop must keep turning while the counter is polled, since it changes only once the
    // terminate has reached the relay.
    ASSERT_TRUE(runUntil(io, [&] { return relay->counter("terminates") == 1; }));
}

INSTANTIATE_TEST_SUITE_P(LoginBridge, ControlLogin,
                         ::testing::Values(LoginCase{"NoAuthentication", 2, false, {}}, LoginCase{"Pap", 3, false, {}},
                                           LoginCase{"PapSecondProtocol", 6, false, {}},
                                           LoginCase{"Chap", 4, false, {}}, LoginCase{"PapOverTls", 3, true, {}},
                                           LoginCase{"ChapOverTls", 4, true, {}},
                                           LoginCase{"SecondSuccessForm", 3, false, {"success_form=2"}},
                                           LoginCase{"ThirdSuccessForm", 4, false, {"success_form=3"}},
                                           LoginCase{"PacketsSplitIntoBytes", 4, false, {"split_bytes=1"}},
                                           LoginCase{"PacketsSplitOverTls", 2, true, {"split_bytes=3"}},
                                           LoginCase{"PacketsMerged", 2, false, {"merge=1"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A separate suite name for the same fixture, so that these tests get their own list of cases.
class ControlLoginFailure : public ControlLogin {};

// The case name selects the expected result, so renaming a case can change what is checked.
// Authentication failures add the relay's code to 200000: 0xEA03 gives 259907 and 0xEA00 gives
// 259904. A refused configure request has fixed codes instead, 200002 for nak and 200003 for
// reject.
TEST_P(ControlLoginFailure, RefusedLoginsCarryTheirCodes)
{
    driver->start(relayEndpoint());
    ASSERT_TRUE(runUntil(io, [&] { return driver->saw("auth_failed"); }));
    EXPECT_FALSE(driver->saw("auth_success"));
    const std::string expected = GetParam().name;
    if (expected.find("Nak") != std::string::npos) {
        EXPECT_EQ(driver->failureCode, 200002u);
        EXPECT_EQ(driver->failureText, "Version does not match");
    } else if (expected.find("Reject") != std::string::npos) {
        EXPECT_EQ(driver->failureCode, 200003u);
    } else if (expected.find("SecondForm") != std::string::npos) {
        EXPECT_EQ(driver->failureCode, 200000u + 0xEA03);
        EXPECT_EQ(driver->failureText, "Authentication failed - Bad Password");
    } else {
        EXPECT_EQ(driver->failureCode, 200000u + 0xEA00);
        EXPECT_EQ(driver->failureText, "Authentication failed");
    }
}

INSTANTIATE_TEST_SUITE_P(LoginBridge, ControlLoginFailure,
                         ::testing::Values(LoginCase{"PapRefused", 3, false, {"refuse_auth=1"}},
                                           LoginCase{
                                               "ChapRefusedSecondForm", 4, false, {"refuse_auth=1", "failure_form=2"}},
                                           LoginCase{"NoAuthenticationRefused", 2, true, {"refuse_auth=1"}},
                                           LoginCase{"ConfigureNak", 3, false, {"configure_refusal=nak"}},
                                           LoginCase{"ConfigureReject", 3, false, {"configure_refusal=reject"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Adds the completed login that most link tests start from. The test in which the relay closes
// during login calls `start` itself, because there no success may come.
class ControlLoginLink : public ControlLogin {
protected:
    void loggedIn()
    {
        driver->start(relayEndpoint());
        ASSERT_TRUE(runUntil(io, [&] { return driver->saw("auth_success"); })) << driver->lastChannelError;
    }
};

// The relay stops answering heartbeats until the driver reports the timeout. Answers are switched
// on again only after that, so the reconnected link has a chance to stay up.
TEST_P(ControlLoginLink, HeartbeatSilenceReconnectsWithTheSessionToken)
{
    loggedIn();
    ASSERT_EQ(relay->command("set no_heartbeat 1"), "ok");
    ASSERT_TRUE(runUntil(io, [&] { return driver->saw("keep_alive_timeout"); }));
    relay->command("set no_heartbeat 0");
    ASSERT_TRUE(runUntil(io, [&] { return driver->saw("reconnect_success"); }));
    // On a loaded machine the relay may take its "heartbeats again" order after the first reconnected
    // link fell silent too, so that link is given up and reconnected once more: what matters is that
    // every reconnect carried the session token and none logged in afresh.
    EXPECT_GE(relay->counter("reconnects"), 1);
    EXPECT_EQ(relay->counter("auth_successes"), 1); // no second login
    // The reconnected link is alive again.
    const size_t before = driver->count("heartbeat");
    // The count is taken after the reconnect, so heartbeats of the first link do not help. Two new
    // ones are needed: from 3 the wait ends at 5.
    ASSERT_TRUE(runUntil(io, [&] { return driver->count("heartbeat") > before + 1; }));
}

// The first number of each order is the cause and the second the code: cause 1 with code 7 must
// arrive as a forced offline with 7. The driver only records these events and keeps the link, so
// all three orders can go over one login.
TEST_P(ControlLoginLink, ForcedOfflineAndServerChange)
{
    loggedIn();
    ASSERT_EQ(relay->command("offline 1 7 quota"), "ok 1");
    ASSERT_TRUE(runUntil(io, [&] { return driver->saw("force_offline"); }));
    EXPECT_EQ(driver->offlineCode, 7u);
    ASSERT_EQ(relay->command("offline 5 0"), "ok 1");
    ASSERT_TRUE(runUntil(io, [&] { return driver->saw("change_server"); }));
    ASSERT_EQ(relay->command("offline 3 0"), "ok 1");
    // Cause 3 ends nothing: no further event follows it.
    runUntil(
        io, [] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(driver->count("force_offline"), 1u);
    EXPECT_EQ(driver->count("change_server"), 1u);
}

// The driver counts two successes, one before and one after the restart, while the relay's counter
// stands at 1 because the restarted relay began again from zero.
TEST_P(ControlLoginLink, RelayRestartedMidSessionMeansAFreshLogin)
{
    loggedIn();
    relay->restart();
    // The link drops; the reconnect finds no session on the new relay and is refused; the bridge
    // then logs in afresh.
    ASSERT_TRUE(runUntil(io, [&] { return driver->saw("reconnect_failed"); })) << driver->lastChannelError;
    ASSERT_TRUE(runUntil(io, [&] { return driver->count("auth_success") == 2; })) << driver->lastChannelError;
    EXPECT_EQ(relay->counter("reconnects_refused"), 1);
    EXPECT_EQ(relay->counter("auth_successes"), 1);
}

TEST_P(ControlLoginLink, RelayClosingMidLoginLeavesNoLogin)
{
    // Must be set before `start`, or the login could be over before the relay knows that it should
    // close.
    relay->command("set close_after ack");
    driver->start(relayEndpoint());
    // The driver has to see the loss as a failed read. The relay's own counter then confirms that
    // the link ended during the login and not after it.
    ASSERT_TRUE(runUntil(io, [&] { return driver->saw("read_failed"); }));
    EXPECT_FALSE(driver->saw("auth_success"));
    EXPECT_EQ(relay->counter("closed_mid_login"), 1);
}

INSTANTIATE_TEST_SUITE_P(LoginBridge, ControlLoginLink,
                         ::testing::Values(LoginCase{"Tcp", 3, false, {}}, LoginCase{"Tls", 4, true, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvtest
