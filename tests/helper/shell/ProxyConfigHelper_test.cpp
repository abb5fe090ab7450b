// The helper daemon as the app meets it: the built executable, run in the foreground or started
// the way systemd starts it, called over its service channel, read through its message folder.
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/channel/ServiceChannelClient.h"
#include "support/Command.h"
#include "support/DropPrivileges.h"
#include "support/Eventually.h"
#include "support/FolderWatch.h"
#include "support/HelperProcess.h"
#include "support/HelperUnit.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace {

using namespace std::chrono_literals;
using kvtest::HelperProcess;
using platform::ServiceChannelClient;
using platform::ServiceReply;

// Connects as soon as the helper listens.
bool connectTo(ServiceChannelClient& client, const std::string& path)
{
    std::string error;
    return kvtest::eventually([&] { return client.connect(path, error); });
}

std::string call(ServiceChannelClient& client, const std::string& method, const std::string& args = "[]")
{
    std::string error;
    std::optional<ServiceReply> reply = client.call(method, args, kvtest::kLoadedWait, error);
    if (!reply) {
        return "<" + error + ">";
    }
    return reply->noReply ? "<no reply>" : reply->replyJson;
}

const char* kStatus = "kAccStatusChangeMessageNotification";

sockaddr_un unixAddress(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

TEST(HelperDaemon, EndsWhenNoClientComesWithinFiveSeconds)
{
    HelperProcess helper;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(helper.start());
    EXPECT_FALSE(helper.waitExit(4s)) << "still waiting for its first client";
    EXPECT_EQ(helper.waitExit(kvtest::kLoadedWait), 0) << helper.log();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_NE(helper.log().find("no client within 5 seconds of launch"), std::string::npos);
}

TEST(HelperDaemon, ServesTheFourCallsAndEndsWithItsLastClient)
{
    HelperProcess helper;
    ASSERT_TRUE(helper.start());
    ServiceChannelClient first;
    ASSERT_TRUE(connectTo(first, helper.socketPath()));
    kvtest::FolderWatch watch(helper.messageFolder());

    EXPECT_EQ(call(first, "getVersion"), "\"1.2.1\"");
    // A start document the engine cannot read: "start", then the refusal arrives as a status.
    EXPECT_EQ(call(first, "startConfig", R"([{"client":{"mode":0}}, {"acclink":{}}])"), "\"start\"");
    const std::vector<std::string> seen = watch.collect(kvtest::kLoadedWait, R"("eventName":"CONFIG_VPN_FAILED")");
    ASSERT_FALSE(seen.empty()) << helper.log();
    EXPECT_EQ(seen.back(), std::string(kStatus) + R"( {"status":2,"eventName":"CONFIG_VPN_FAILED","code":201010})");
    // Statuses are pulled in the order written, each once (the last again once none waits); a watch of
    // the folder, read late, may find a status already replaced by the next.
    std::vector<std::string> pulled;
    for (int pull = 0; pull < 8 && (pulled.empty() || pulled.back().find("CONFIG_VPN_FAILED") == std::string::npos);
         ++pull) {
        pulled.push_back(call(first, "getMessage", std::string("[\"") + kStatus + "\"]"));
    }
    ASSERT_FALSE(pulled.empty());
    EXPECT_EQ(pulled.front(), "{\"status\":3}");
    EXPECT_EQ(pulled.back(), R"({"status":2,"eventName":"CONFIG_VPN_FAILED","code":201010})");
    // A stored log line comes wrapped under "message"; nothing stored gives no reply. Log lines
    // share one message name, so a later line may replace the one about the refusal before it is
    // read, and it may have landed before the status: wait for any stored log line.
    const auto isLogLine = [](const std::string& entry) { return entry.rfind("kAccLogMessageNotification ", 0) == 0; };
    bool logStored = std::any_of(seen.begin(), seen.end(), isLogLine);
    for (const auto end = std::chrono::steady_clock::now() + kvtest::kLoadedWait;
         !logStored && std::chrono::steady_clock::now() < end;) {
        const std::vector<std::string> later = watch.collect(200ms, "");
        logStored = std::any_of(later.begin(), later.end(), isLogLine);
    }
    ASSERT_TRUE(logStored) << helper.log();
    EXPECT_NE(call(first, "getMessage", R"(["kAccLogMessageNotification"])").find("{\"message\":\""),
              std::string::npos);
    EXPECT_EQ(call(first, "getMessage", R"(["kAccPingResultNotification"])"), "<no reply>");
    EXPECT_EQ(call(first, "getMessage", R"(["../../etc/passwd"])"), "<no reply>");
    EXPECT_EQ(call(first, "disconnect"), "\"disconnect\"");
    EXPECT_EQ(call(first, "noSuchMethod"), "<no reply>");

    // Two clients; the first goes, the helper stays; the second goes, the helper ends.
    ServiceChannelClient second;
    ASSERT_TRUE(connectTo(second, helper.socketPath()));
    EXPECT_EQ(call(second, "getVersion"), "\"1.2.1\"");
    const auto gone = [&] {
        const std::string log = helper.log();
        size_t count = 0;
        for (size_t at = log.find(" gone: "); at != std::string::npos; at = log.find(" gone: ", at + 1)) {
            ++count;
        }
        return count;
    };
    const size_t goneBefore = gone();
    first.close();
    // The helper decides whether to end when it sees a client go, and logs the going first.
    ASSERT_TRUE(kvtest::eventually([&] { return gone() > goneBefore; })) << helper.log();
    EXPECT_FALSE(helper.waitExit(200ms)) << "a client is left";
    EXPECT_EQ(call(second, "getVersion"), "\"1.2.1\"");
    second.close();
    EXPECT_EQ(helper.waitExit(kvtest::kLoadedWait), 0) << helper.log();
}

TEST(HelperDaemon, StopsItsEngineBeforeItEnds)
{
    HelperProcess helper;
    ASSERT_TRUE(helper.start());
    ServiceChannelClient client;
    ASSERT_TRUE(connectTo(client, helper.socketPath()));
    kvtest::FolderWatch watch(helper.messageFolder());
    // A start the engine accepts: it runs (its relay session never logs in here) until stopped.
    std::ifstream file(std::string(kvtest::testSourceDir()) + "/helper/client/fixtures/engine/start_mode0.json");
    std::stringstream start;
    start << file.rdbuf();
    EXPECT_EQ(call(client, "startConfig", "[" + start.str() + ", null]"), "\"start\"");
    // Pulled as the app pulls them, each status once and in the order written: a watch of the
    // folder, read late on a loaded machine, may miss one.
    std::string connecting;
    ASSERT_TRUE(kvtest::eventually([&] {
        connecting = call(client, "getMessage", std::string("[\"") + kStatus + "\"]");
        return connecting.find(R"("eventName":"CONNECTING")") != std::string::npos;
    })) << connecting
        << "\n"
        << helper.log();
    EXPECT_EQ(connecting, R"({"status":3,"eventName":"CONNECTING"})");
    // The secrets of the start never reach the app's log messages or the helper's log.
    const std::string secretsSeen = helper.log();
    EXPECT_EQ(secretsSeen.find("hunter2-secret"), std::string::npos);
    EXPECT_EQ(secretsSeen.find("token-secret-123"), std::string::npos);

    // The last client leaves while the engine runs: the engine stops first, then the helper.
    client.close();
    const std::vector<std::string> stopping = watch.collect(kvtest::kLoadedWait, R"("eventName":"IDLE")");
    ASSERT_FALSE(stopping.empty()) << helper.log();
    EXPECT_NE(stopping.back().find(R"({"status":2,"eventName":"IDLE"})"), std::string::npos);
    EXPECT_EQ(helper.waitExit(kvtest::kLoadedWait), 0) << helper.log();
    EXPECT_NE(helper.log().find("stopping the running acceleration before exit"), std::string::npos);
}

TEST(HelperDaemon, TakesTheSocketTheServiceManagerPasses)
{
    HelperProcess helper;
    // The socket unit's part: bind and listen, then hand the descriptor over.
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = unixAddress(helper.socketPath());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    // A client already waiting when the helper starts, as with on-demand start.
    ServiceChannelClient client;
    std::string error;
    ASSERT_TRUE(client.connect(helper.socketPath(), error)) << error;
    ASSERT_TRUE(helper.start(listener));
    close(listener);
    EXPECT_EQ(call(client, "getVersion"), "\"1.2.1\"") << helper.log();
    EXPECT_NE(helper.log().find("(socket activation)"), std::string::npos);
    client.close();
    EXPECT_EQ(helper.waitExit(kvtest::kLoadedWait), 0) << helper.log();
}

TEST(HelperDaemon, RefusesCallersOutsideRootAndItsGroup)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a client as another user";
    }
    HelperProcess helper;
    ASSERT_TRUE(helper.start());
    ServiceChannelClient keeper; // keeps the helper alive meanwhile
    ASSERT_TRUE(connectTo(keeper, helper.socketPath()));
    const std::string path = helper.socketPath();
    const int result = kvtest::runAsUser(65534, 65534, {}, [path] {
        ServiceChannelClient client;
        std::string error;
        if (!client.connect(path, error)) {
            return 3;
        }
        // Refused: the channel closes without an answer, so no start can happen.
        std::optional<ServiceReply> reply = client.call("startConfig", "[{}, null]", kvtest::kLoadedWait, error);
        return reply ? 1 : (error == "the helper closed the channel" ? 0 : 2);
    });
    EXPECT_EQ(result, 0) << helper.log();
    EXPECT_NE(helper.log().find("refused a client: pid"), std::string::npos);
    EXPECT_EQ(helper.log().find("configJson"), std::string::npos) << "nothing was started";
    EXPECT_EQ(call(keeper, "getVersion"), "\"1.2.1\"");
}

TEST(HelperUnits, SocketAndServiceFilesPointAtTheInstalledHelper)
{
    std::ifstream socketUnit(std::string(kvtest::helperUnitDir()) + "/com.palvik.Quillmoor.helper.socket");
    std::ifstream serviceUnit(std::string(kvtest::helperUnitDir()) + "/com.palvik.Quillmoor.helper.service");
    std::stringstream socketText, serviceText;
    socketText << socketUnit.rdbuf();
    serviceText << serviceUnit.rdbuf();
    EXPECT_NE(socketText.str().find("ListenStream=/run/com.palvik.Quillmoor.helper.sock"), std::string::npos);
    EXPECT_NE(socketText.str().find("SocketMode=0660"), std::string::npos);
    EXPECT_NE(serviceText.str().find("usr/local/libexec/com.palvik.Quillmoor.helper --socket "
                                     "/run/com.palvik.Quillmoor.helper.sock"),
              std::string::npos)
        << serviceText.str();
    // However the helper ends, the service manager has it put back what it changed.
    const size_t stopAction = serviceText.str().find("\nExecStopPost=");
    EXPECT_NE(serviceText.str().find("usr/local/libexec/com.palvik.Quillmoor.helper --restore\n", stopAction),
              std::string::npos)
        << serviceText.str();
}

// The socket unit's start action, run as the service manager runs it once it has made the socket
// (mode 0660, root's group): the users the install recorded may connect at once, nobody else may.
// It runs unchanged but for the built helper in place of the installed one, in a mount namespace
// of its own where /run (with the unit's socket) and the install's list of users are the test's.
TEST(HelperUnits, SocketStartActionLetsTheInstallingUsersConnect)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the socket and the list of users belong to root: run as root";
    }
    std::string error;
    const std::vector<std::string> argv = kvtest::helperUnitCommand("socket", "ExecStartPost", error);
    ASSERT_FALSE(argv.empty()) << error;
    // Where the service manager makes the socket.
    const std::string socketPath = kvtest::helperUnitValue("socket", "ListenStream", error);
    ASSERT_EQ(socketPath.rfind("/run/", 0), 0u) << socketPath << error;
    constexpr uid_t kInstaller = 65534;
    constexpr uid_t kOther = 65533;

    kvtest::TempDir dir;
    const auto mayConnect = [&socketPath](uid_t uid) {
        return kvtest::runAsUser(uid, 65534, {}, [&socketPath] {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address = unixAddress(socketPath);
            return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : 1;
        });
    };
    bool ready = false;
    int before = -1, installer = -1, other = -1;
    kvtest::CommandResult action;
    std::thread manager([&] {
        // /etc shows the install's list of users (an overlay whose changes stay in the test's
        // folder); /run is a fresh one.
        const std::string layers = dir.file("layers");
        ready = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                mkdir(layers.c_str(), 0755) == 0 && mount("tmpfs", layers.c_str(), "tmpfs", 0, "mode=0755") == 0 &&
                mkdir((layers + "/upper").c_str(), 0755) == 0 && mkdir((layers + "/work").c_str(), 0755) == 0 &&
                mount("overlay", "/etc", "overlay", 0,
                      ("lowerdir=/etc,upperdir=" + layers + "/upper,workdir=" + layers + "/work").c_str()) == 0 &&
                mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") == 0 &&
                mkdir("/etc/com.palvik.Quillmoor.helper", 0755) == 0;
        if (!ready) {
            error = std::string("cannot prepare the namespace: ") + std::strerror(errno);
            return;
        }
        kvtest::writeText("/etc/com.palvik.Quillmoor.helper/users", std::to_string(kInstaller) + "\n");
        const std::string socketFolder = socketPath.substr(0, socketPath.rfind('/'));
        if (socketFolder != "/run") {
            mkdir(socketFolder.c_str(), 0755);
        }
        const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = unixAddress(socketPath);
        ready = chmod("/etc/com.palvik.Quillmoor.helper/users", 0644) == 0 &&
                bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                chmod(socketPath.c_str(), 0660) == 0 && listen(listener, 8) == 0;
        if (!ready) {
            error = std::string("cannot make the socket: ") + std::strerror(errno);
            close(listener);
            return;
        }
        before = mayConnect(kInstaller);
        action = kvtest::runCommand(argv, kvtest::kLoadedWait);
        installer = mayConnect(kInstaller);
        other = mayConnect(kOther);
        close(listener);
    });
    manager.join();
    ASSERT_TRUE(ready) << error;
    EXPECT_EQ(before, 1) << "the socket's own mode keeps the user out";
    EXPECT_EQ(action.status, 0) << action.output;
    EXPECT_NE(action.output.find("gave 1 installing user(s) access to " + socketPath), std::string::npos)
        << action.output;
    EXPECT_EQ(installer, 0) << action.output;
    EXPECT_EQ(other, 1);
}

} // namespace
