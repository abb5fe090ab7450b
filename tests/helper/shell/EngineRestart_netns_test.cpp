// An engine killed with SIGKILL while its tun device is up, then started again and stopped, leaves
// the machine as it was before the first start: links, addresses, routes, rules and the resolver
// file. The daemon runs in a network namespace of the test's, inside a mount namespace where the
// resolver file and /var/lib (the store's state folder) are the test's own files, so nothing the
// engine writes reaches the host.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/channel/ServiceChannelClient.h"
#include "support/HelperProcess.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"
#include "support/TestRelay.h"

namespace {

using namespace std::chrono_literals;
using kvtest::HelperProcess;
using kvtest::NetNamespace;
using kvtest::TempDir;
using platform::ServiceChannelClient;

constexpr const char* kRelayAddress = "10.78.1.1";

std::string startDocument()
{
    std::ifstream file(std::string(KV_TEST_SOURCE_DIR) + "/helper/client/fixtures/engine/start_mode0.json");
    std::stringstream text;
    text << file.rdbuf();
    std::string document = text.str();
    // Mode 0: the tun device and its routes and DNS settings.
    document.replace(document.find("203.0.113.10"), 12, kRelayAddress);
    document.replace(document.find("hunter2-secret"), 14, "secret");
    return document;
}

class EngineRestart : public ::testing::Test {
protected:
    void SetUp() override
    {
        KV_REQUIRE_NETNS();
        game = std::make_unique<NetNamespace>("e2egame");
        relayNs = std::make_unique<NetNamespace>("e2erelay");
        ASSERT_TRUE(game->valid() && relayNs->valid());
        veth = std::make_unique<kvtest::VethPair>(*game, "10.78.1.2/24", *relayNs, "10.78.1.1/24");
        game->execOrFail({"ip", "route", "add", "default", "via", kRelayAddress});
        kvtest::writeText(dir.file("resolv.conf"), "nameserver 10.78.1.1\n");
        mkdir(dir.file("varlib").c_str(), 0755);
        kvtest::TestRelayOptions options;
        options.extraArgs = {"--bind", "0.0.0.0", "--control-ports", "2080,7025,9999,2099"};
        relayNs->runInside([&] { relay = std::make_unique<kvtest::TestRelay>(options); });
    }
    void TearDown() override
    {
        client.close();
        helper.reset();
        if (relay) {
            relayNs->runInside([&] { relay.reset(); });
        }
    }

    // What the engine may change of the game namespace, and the resolver file.
    std::string machineState() const
    {
        std::string addresses = game->execOrFail({"ip", "-4", "-o", "addr", "show"});
        return game->execOrFail({"ip", "-o", "link", "show"}) + addresses +
               game->execOrFail({"ip", "-4", "route", "show", "table", "all"}) +
               game->execOrFail({"ip", "rule", "show"}) + kvtest::readText(dir.file("resolv.conf"));
    }

    // Starts the daemon in the game namespace behind the test's own resolver file and state folder,
    // sends the start document and waits for "CONNECTED".
    void startConnected()
    {
        helper = std::make_unique<HelperProcess>();
        bool mounted = false;
        bool started = false;
        game->runInside([&] {
            // This thread's own mount namespace; the child the helper forks from it keeps it.
            mounted = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                      mount(dir.file("resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0 &&
                      mount(dir.file("varlib").c_str(), "/var/lib", nullptr, MS_BIND, nullptr) == 0;
            if (mounted) {
                // Both runs share one resolver file and state folder, so the second finds what the
                // killed one left.
                started = helper->start(-1, {"--resolv-conf", dir.file("resolv.conf"), "--state-directory",
                                             dir.file("varlib") + "/com.palvik.Quillmoor.helper/store"});
            }
        });
        ASSERT_TRUE(mounted) << "cannot give the helper its own resolver file: " << strerror(errno);
        ASSERT_TRUE(started);
        std::string error;
        for (int attempt = 0; attempt < 100 && !client.connect(helper->socketPath(), error); ++attempt) {
            std::this_thread::sleep_for(30ms);
        }
        ASSERT_TRUE(client.call("startConfig", "[" + startDocument() + ", null]", 5s, error)) << error;
        const std::string statusFile = helper->messageFolder() + "/kAccStatusChangeMessageNotification";
        for (int attempt = 0; attempt < 300; ++attempt) {
            if (kvtest::fileExists(statusFile) &&
                kvtest::readText(statusFile).find(R"("eventName":"CONNECTED")") != std::string::npos) {
                return;
            }
            std::this_thread::sleep_for(100ms);
        }
        FAIL() << "no CONNECTED within 30 s\n" << helper->log();
    }

    TempDir dir;
    std::unique_ptr<NetNamespace> game;
    std::unique_ptr<NetNamespace> relayNs;
    std::unique_ptr<kvtest::VethPair> veth;
    std::unique_ptr<kvtest::TestRelay> relay;
    std::unique_ptr<HelperProcess> helper;
    ServiceChannelClient client;
};

TEST_F(EngineRestart, SigkillThenRestartLeavesTheMachineAsBefore)
{
    std::this_thread::sleep_for(500ms); // the links settle before the first look
    const std::string before = machineState();

    startConnected();
    ASSERT_FALSE(HasFatalFailure());
    const std::string running = machineState();
    EXPECT_NE(running.find("utun0"), std::string::npos) << running;
    EXPECT_NE(kvtest::readText(dir.file("resolv.conf")), "nameserver 10.78.1.1\n") << "the engine set no DNS";

    // Killed with its tun device up and the resolver file changed: nothing runs the tear-down.
    client.close();
    helper.reset();

    startConnected();
    ASSERT_FALSE(HasFatalFailure());
    std::string error;
    EXPECT_TRUE(client.call("disconnect", "[]", 5s, error)) << error;
    client.close();
    EXPECT_TRUE(helper->waitExit(15s)) << helper->log();

    EXPECT_EQ(machineState(), before);
}

} // namespace
