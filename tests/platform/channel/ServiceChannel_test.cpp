/*
 * Runs a ServiceChannelServer on a Unix socket in a temporary directory and checks how it answers,
 * refuses and retries clients. The fixture is also the server's handler: callbacks run on the
 * thread that drives the io_context and store events under a mutex, while the test thread waits on
 * a condition variable for the event it expects. startServer() has to come before a client
 * connects to the fixture's socket. TearDown() closes the server on its own thread and joins that
 * thread before destroying the server.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "platform/channel/ServiceChannelClient.h"
#include "platform/channel/ServiceChannelServer.h"
#include "support/DescriptorsExhausted.h"
#include "support/DropPrivileges.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// A server on a thread of its own whose handler answers every call with its own body and
// records what happened.
class ServiceChannelTest : public ::testing::Test, public ServiceChannelServer::Handler {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kv-channel-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        // mkdtemp creates the directory with mode 0700; without this a client running as another
        // user could not reach the socket at all.
        chmod(m_dir.c_str(), 0755);
        m_settings.socketPath = m_dir + "/helper.sock";
        m_settings.groupName = "adm";
        m_settings.socketMode = 0666; // so the peer check, not the file mode, decides
    }
    void TearDown() override
    {
        // A test that skips before startServer() has no thread to stop.
        if (m_thread.joinable()) {
            // The close is posted so that it runs on the thread of the other handlers and cannot
            // race with them. Dropping the work guard then lets run() return once nothing is left
            // to do; with the guard kept, the join would wait for ever.
            boost::asio::post(m_io, [this] { m_server->close(); });
            m_work.reset();
            m_thread.join();
        }
        m_server.reset();
        std::system(("rm -rf " + m_dir).c_str());
    }

    void startServer()
    {
        m_server = std::make_unique<ServiceChannelServer>(m_io, *this);
        std::string error;
        // Listening begins before the thread does, so a client may connect as soon as
        // startServer() returns. On failure the ASSERT leaves this method and no thread is
        // started.
        ASSERT_TRUE(m_server->listen(m_settings, error)) << error;
        // Keeps run() from returning while the server has no pending work.
        m_work.emplace(m_io.get_executor());
        m_thread = std::thread([this] { m_io.run(); });
    }

    void onConnected(ServiceChannelServer::ConnectionId id, const PeerIdentity& peer) override
    {
        record("connected uid " + std::to_string(peer.uid));
    }
    void onMessage(ServiceChannelServer::ConnectionId id, const std::string& body) override
    {
        if (body == "close") {
            m_server->close();
            return;
        }
        // The body is pasted in unquoted as the id, so a call "7" is answered with
        // {"id":7,"reply":"echo"}.
        m_server->send(id, R"({"id":)" + body + R"(,"reply":"echo"})");
    }
    void onDisconnected(ServiceChannelServer::ConnectionId id, const std::string& reason) override
    {
        record("disconnected: " + reason);
    }
    // The peer's identity can be absent; the event then shows "?" in place of the uid.
    void onRefused(const std::optional<PeerIdentity>& peer) override
    {
        record("refused uid " + (peer ? std::to_string(peer->uid) : std::string("?")));
    }
    void onAcceptFailed(const std::string& reason, std::chrono::milliseconds pause) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The arrival time is kept beside the announced pause so that a test can compare the real
        // gaps with it.
        m_acceptFailures.push_back({reason, pause, std::chrono::steady_clock::now()});
        m_changed.notify_all();
    }

    struct AcceptFailure {
        std::string reason;
        std::chrono::milliseconds pause;
        std::chrono::steady_clock::time_point at;
    };
    // Waits until `count` failed accepts were reported; a copy of the reports.
    std::vector<AcceptFailure> waitForAcceptFailures(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // After 10 seconds the reports so far are returned even if there are too few, so callers
        // check the size before indexing.
        m_changed.wait_for(lock, 10s, [&] { return m_acceptFailures.size() >= count; });
        return m_acceptFailures;
    }

    void record(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
        m_changed.notify_all();
    }
    bool waitFor(const std::string& event)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Searches every event recorded so far, so one that came before the call counts as well.
        // Events are not removed: waiting twice for the same text is met by its first occurrence.
        return m_changed.wait_for(lock, 5s,
                                  [&] { return std::find(m_events.begin(), m_events.end(), event) != m_events.end(); });
    }

    std::string m_dir;
    ServiceChannelSettings m_settings;
    boost::asio::io_context m_io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work;
    std::unique_ptr<ServiceChannelServer> m_server;
    std::thread m_thread;
    // Guards m_events and m_acceptFailures, which the server's thread fills and the test thread
    // reads.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    std::vector<AcceptFailure> m_acceptFailures;
};

TEST_F(ServiceChannelTest, CallAndAnswerOverTheSocket)
{
    startServer();
    struct stat info {};
    ASSERT_EQ(stat(m_settings.socketPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u);
    EXPECT_EQ(info.st_gid, 4u);

    ServiceChannelClient client;
    std::string error;
    ASSERT_TRUE(client.connect(m_settings.socketPath, error)) << error;
    ASSERT_TRUE(client.sendRaw("7", error));
    EXPECT_EQ(client.receiveRaw(2s, error), R"({"id":7,"reply":"echo"})");
    // The peer is this test process itself, so uid 0 is expected when the tests run as root.
    EXPECT_TRUE(waitFor("connected uid 0"));
    client.close();
    EXPECT_TRUE(waitFor("disconnected: closed by peer"));
}

TEST_F(ServiceChannelTest, OversizedFrameClosesTheConnection)
{
    startServer();
    // A plain socket is used so that a head can be sent with no body behind it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_settings.socketPath.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_TRUE(waitFor("connected uid 0"));
    // The head alone announces too much: the helper hangs up without waiting for a body.
    const uint32_t size = kServiceFrameMax + 1;
    const char head[4] = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    ASSERT_EQ(::send(fd, head, 4, 0), 4);
    EXPECT_TRUE(waitFor("disconnected: message larger than the channel allows"));
    char byte = 0;
    // Zero from recv means end of stream: the server really closed the socket and sent nothing
    // before that.
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);
}

TEST_F(ServiceChannelTest, PeersOutsideRootAndTheGroupAreRefused)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a client as another user";
    }
    startServer();
    const std::string path = m_settings.socketPath;
    // The result tells how the call went: 0 closed without an answer, 1 answered, 2 another error,
    // 3 no connection.
    auto tryCall = [path] {
        ServiceChannelClient client;
        std::string error;
        if (!client.connect(path, error)) {
            return 3;
        }
        // The result is ignored because a refusing server may already have hung up; the receive
        // below decides.
        client.sendRaw("1", error);
        // Refused: the helper has closed the connection without answering.
        return client.receiveRaw(3s, error) ? 1 : (error == "the helper closed the channel" ? 0 : 2);
    };
    // nobody, in no group of the helper: refused.
    EXPECT_EQ(kvtest::runAsUser(65534, 65534, {}, tryCall), 0);
    EXPECT_TRUE(waitFor("refused uid 65534"));
    // nobody with the helper's group (adm) among its supplementary groups: served.
    EXPECT_EQ(kvtest::runAsUser(65534, 65534, {4}, tryCall), 1);
    EXPECT_TRUE(waitFor("connected uid 65534"));
}

// Out of file descriptors the accept fails while the client waits in the queue: the server says
// so and accepts again only after a pause that doubles while the failures last (it does not spin),
// takes the client once a descriptor is free, and after that success pauses the shortest time again.
TEST_F(ServiceChannelTest, AFailedAcceptIsReportedAndTriedAgainAfterAGrowingPause)
{
    startServer();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_settings.socketPath.c_str(), sizeof(address.sun_path) - 1);
    // Both sockets are made while descriptors are still available; connecting them later needs no
    // new one on the client's side.
    const int first = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const int second = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(second, 0);
    std::vector<AcceptFailure> failures;
    {
        kvtest::DescriptorsExhausted exhausted;
        ASSERT_TRUE(exhausted.lowered());
        // The connect succeeds although the accept fails, because the kernel completes it once the
        // client is in the listen queue.
        ASSERT_EQ(::connect(first, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        failures = waitForAcceptFailures(3);
    }
    ASSERT_GE(failures.size(), 3u);
    EXPECT_NE(failures[0].reason.find("Too many open files"), std::string::npos) << failures[0].reason;
    EXPECT_EQ(failures[0].pause, 62ms);
    EXPECT_EQ(failures[1].pause, 125ms);
    EXPECT_EQ(failures[2].pause, 250ms);
    // Each accept again came only after its pause.
    EXPECT_GE(failures[1].at - failures[0].at, failures[0].pause);
    // Only a lower bound is checked, since a busy machine may run the retry late.
    EXPECT_GE(failures[2].at - failures[1].at, failures[1].pause);
    EXPECT_TRUE(waitFor("connected uid 0")) << "the waiting client was not taken once descriptors were back";

    // More than three failures may have been reported before descriptors came back, so they are
    // counted afresh. A count of 0 is met at once, so this does not wait.
    const size_t before = waitForAcceptFailures(0).size(); // none come while accepts succeed
    {
        kvtest::DescriptorsExhausted exhausted;
        ASSERT_TRUE(exhausted.lowered());
        ASSERT_EQ(::connect(second, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        failures = waitForAcceptFailures(before + 1);
    }
    ASSERT_GT(failures.size(), before);
    // Index `before` is the first failure of the second shortage: with 4 earlier reports the wait
    // is for 5 and this looks at failures[4].
    EXPECT_EQ(failures[before].pause, 62ms) << "the accepted client did not start the count again";
    ::close(first);
    ::close(second);
}

TEST_F(ServiceChannelTest, StaleSocketIsReplacedButALiveOneOrAFileIsNot)
{
    startServer();
    ServiceChannelServer second(m_io, *this);
    std::string error;
    // The fixture's server still accepts on this path, so the second one must not take it over.
    EXPECT_FALSE(second.listen(m_settings, error));
    EXPECT_NE(error.find("another helper"), std::string::npos) << error;

    ServiceChannelSettings fileSettings = m_settings;
    fileSettings.socketPath = m_dir + "/plain-file";
    // Replacing an ordinary file would destroy its data, so listen() has to refuse the path.
    std::ofstream(fileSettings.socketPath) << "data";
    EXPECT_FALSE(second.listen(fileSettings, error));
    EXPECT_NE(error.find("not a socket"), std::string::npos) << error;

    // A socket file left by a helper that died: nobody accepts on it, so it is replaced.
    ServiceChannelSettings staleSettings = m_settings;
    staleSettings.socketPath = m_dir + "/stale.sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, staleSettings.socketPath.c_str(), sizeof(address.sun_path) - 1);
    // The bind creates the socket file, and closing the descriptor does not remove it, which
    // leaves the stale file needed here.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    // This context is never run, so no handler of the third server can run while the test thread
    // calls listen() and close() on it.
    boost::asio::io_context otherIo;
    ServiceChannelServer third(otherIo, *this);
    EXPECT_TRUE(third.listen(staleSettings, error)) << error;
    third.close();
    EXPECT_NE(access(staleSettings.socketPath.c_str(), F_OK), 0) << "close removes the socket it bound";
}

} // namespace
} // namespace platform
