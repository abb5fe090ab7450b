// An engine killed with SIGKILL while its tun device is up, then started again and stopped, leaves
// the machine as it was before the first start: links, addresses, routes, rules and the resolver
// file. The daemon runs in the demonstration's game namespace, inside a mount namespace where the
// resolver file and /var/lib (the store's state folder) are the test's own files, so nothing the
// engine writes reaches the host. The service unit's stop action puts the resolver file back as
// soon as a killed helper has ended.
#include <thread>

#include <gtest/gtest.h>

#include "support/GamePath.h"

namespace {

using namespace std::chrono_literals;

TEST(EngineRestart, SigkillThenRestartLeavesTheMachineAsBefore)
{
    KV_REQUIRE_NETNS();
    kvtest::GamePath path;
    ASSERT_FALSE(HasFailure());
    const std::string before = path.machineState();
    const std::string resolverBefore = path.resolverText();

    path.startConnected();
    ASSERT_FALSE(HasFatalFailure());
    const std::string running = path.machineState();
    EXPECT_NE(running.find("utun0"), std::string::npos) << running;
    EXPECT_NE(path.resolverText(), resolverBefore) << "the engine set no DNS";

    // Killed with its tun device up and the resolver file changed: nothing runs the tear-down.
    path.killHelper();

    // Both runs share one resolver file and state folder, so the second finds what the killed one
    // left.
    path.startConnected();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(path.disconnect()) << path.helper()->log();

    EXPECT_EQ(path.machineState(), before);
}

// Under the service manager the machine gets its DNS back the moment the helper dies, not at
// the helper's next start (with socket activation, that is when the app next connects).
TEST(EngineRestart, TheServiceUnitPutsTheResolverFileBackWhenTheHelperIsKilled)
{
    KV_REQUIRE_NETNS();
    kvtest::GamePath path;
    ASSERT_FALSE(HasFailure());
    const std::string resolverBefore = path.resolverText();
    path.startConnected();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(path.resolverText(), resolverBefore) << "the engine set no DNS";

    path.killHelper();
    const kvtest::CommandResult stopAction = path.runUnitStopAction();
    EXPECT_EQ(stopAction.status, 0) << stopAction.output;
    EXPECT_EQ(path.resolverText(), resolverBefore);
    // Run again (a later stop of a helper that ended cleanly) it finds nothing to do.
    EXPECT_EQ(path.runUnitStopAction().status, 0);
    EXPECT_EQ(path.resolverText(), resolverBefore);
}

// Share mode (a start of client mode 15) adds the share subnet's address to the game namespace's
// interface (its address set without a broadcast address, as by hand) and switches IP forwarding
// on. Killed with both in place, the service unit's stop action takes them back; killed again, the
// next start takes them back, and its stop leaves no address and forwarding as it was.
TEST(EngineRestart, ShareModeKilledLeavesNoAddressAndForwardingAsFound)
{
    KV_REQUIRE_NETNS();
    kvtest::GamePathOptions options;
    options.startSettings = {{"/client/mode", "15"}};
    kvtest::GamePath path(options);
    ASSERT_FALSE(HasFailure());
    // A new namespace copies the machine's forwarding switch: start from "off", as on a desktop.
    path.gameNamespace().execOrFail({"sysctl", "-qw", "net.ipv4.ip_forward=0"});
    const std::string before = path.machineState();
    ASSERT_NE(before.find("ip_forward 0"), std::string::npos) << before;

    path.startConnected();
    ASSERT_FALSE(HasFatalFailure());
    const std::string helperLog = path.helper()->log();
    path.killHelper();
    const std::string killed = path.machineState();
    EXPECT_NE(killed.find("inet 10.5.0.1/24"), std::string::npos) << killed << helperLog;
    EXPECT_NE(killed.find("ip_forward 1"), std::string::npos) << killed;

    const kvtest::CommandResult stopAction = path.runUnitStopAction();
    EXPECT_EQ(stopAction.status, 0) << stopAction.output;
    EXPECT_EQ(path.machineState(), before) << stopAction.output;

    path.startConnected();
    ASSERT_FALSE(HasFatalFailure());
    path.killHelper();
    path.startConnected();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(path.disconnect()) << path.helper()->log();
    EXPECT_EQ(path.machineState(), before);
}

} // namespace
