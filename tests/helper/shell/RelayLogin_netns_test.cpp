// The helper daemon logging in to a relay: a start document sent over the service channel names
// the test relay, which listens on the relay's own control ports inside a network namespace the
// test makes (the daemon runs there too), and the outcome reaches the message folder.
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/channel/ServiceChannelClient.h"
#include "support/FolderWatch.h"
#include "support/HelperProcess.h"
#include "support/NetNamespace.h"
#include "support/TestRelay.h"

namespace {

using namespace std::chrono_literals;
using kvtest::HelperProcess;
using kvtest::NetNamespace;
using kvtest::TestRelay;
using platform::ServiceChannelClient;
using platform::ServiceReply;

std::string startDocument()
{
    std::ifstream file(std::string(KV_TEST_SOURCE_DIR) + "/helper/client/fixtures/engine/start_mode0.json");
    std::stringstream text;
    text << file.rdbuf();
    std::string document = text.str();
    // The relay is the namespace's loopback; the relay's password is the client's.
    document.replace(document.find("203.0.113.10"), 12, "127.0.0.1");
    document.replace(document.find("hunter2-secret"), 14, "secret");
    // Client mode 6 (control mode 3) carries no tun device: once online the engine changes nothing
    // of the machine (a tun device's DNS settings would reach the host's resolver file).
    document.replace(document.find("\"mode\": 0"), 9, "\"mode\": 6");
    return document;
}

class RelayLogin : public ::testing::Test {
protected:
    void startAll(std::vector<std::string> switches)
    {
        ns = std::make_unique<NetNamespace>("relay");
        ASSERT_TRUE(ns->valid());
        kvtest::TestRelayOptions options;
        options.switches = std::move(switches);
        options.extraArgs = {"--control-ports", "2080,7025,9999,2099"};
        ns->runInside([&] { relay = std::make_unique<TestRelay>(options); });
        ns->runInside([&] { started = helper.start(); });
        ASSERT_TRUE(started);
        std::string error;
        for (int attempt = 0; attempt < 100 && !client.connect(helper.socketPath(), error); ++attempt) {
            std::this_thread::sleep_for(30ms);
        }
        watch = std::make_unique<kvtest::FolderWatch>(helper.messageFolder());
        std::optional<ServiceReply> reply = client.call("startConfig", "[" + startDocument() + ", null]", 5s, error);
        ASSERT_TRUE(reply) << error;
        EXPECT_EQ(reply->replyJson, "\"start\"");
    }
    void TearDown() override
    {
        client.close();
        helper.waitExit(10s);
        if (relay) {
            ns->runInside([&] { relay.reset(); });
        }
    }
    // Polls the relay (inside the namespace) until the counter reaches the value.
    bool waitCounter(const std::string& name, int64_t value)
    {
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (relayCounter(name) == value) {
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    int64_t relayCounter(const std::string& name)
    {
        int64_t value = 0;
        ns->runInside([&] { value = relay->counter(name); });
        return value;
    }

    std::unique_ptr<NetNamespace> ns;
    std::unique_ptr<TestRelay> relay;
    HelperProcess helper;
    bool started = false;
    ServiceChannelClient client;
    std::unique_ptr<kvtest::FolderWatch> watch;
};

TEST_F(RelayLogin, StartDocumentLogsTheEngineInToTheRelay)
{
    KV_REQUIRE_NETNS();
    startAll({});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitCounter("auth_successes", 1)) << helper.log();
    // Probed first, then logged in on a control port with the start document's credentials.
    EXPECT_GE(relayCounter("tcp_probes"), 1);
    // The data ports answered too: the session is online and tells the engine client.
    bool online = false;
    for (int attempt = 0; attempt < 100 && !online; ++attempt) {
        online = helper.log().find("user auth success, mode:3, gameid:5, server:127.0.0.1") != std::string::npos;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(online) << helper.log();
    const std::vector<std::string> statuses = watch->collect(2s, R"("eventName":"AUTH_FAILED")");
    for (const std::string& status : statuses) {
        EXPECT_EQ(status.find("FAILED"), std::string::npos) << status;
    }
}

TEST_F(RelayLogin, RefusedLoginReachesTheAppWithItsCode)
{
    KV_REQUIRE_NETNS();
    startAll({"refuse_auth=1"});
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> statuses = watch->collect(20s, R"("eventName":"AUTH_FAILED")");
    ASSERT_FALSE(statuses.empty()) << helper.log();
    EXPECT_NE(statuses.back().find(R"("eventName":"AUTH_FAILED","code":259904)"), std::string::npos) << statuses.back();
}

} // namespace
