// The folder channel stores messages on its own thread: what a reader gets must not depend on
// whether the thread has stored a message yet, a clear must not be undone by a message the
// thread was still storing, and statuses replaced at once must each still reach a watching app,
// in order.
#include "shell/MessageChannel.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/Eventually.h"

namespace kvshell {
namespace {

constexpr const char* kLog = "kAccLogMessageNotification";
constexpr const char* kStatus = "kAccStatusChangeMessageNotification";

class FolderMessageChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kv-channel-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        m_settings.path = m_root + "/kProxyConfigHelperMessage";
        m_settings.groupName = "adm";
    }
    void TearDown() override { std::system(("rm -rf " + m_root).c_str()); }

    std::string m_root;
    platform::MessageFolderSettings m_settings;
};

TEST_F(FolderMessageChannelTest, ReadersSeeEachMessageAsSoonAsItIsWrittenAndTheFolderEndsWithTheLatest)
{
    {
        FolderMessageChannel channel(m_settings);
        std::string error;
        ASSERT_TRUE(channel.prepare(error)) << error;
        for (int i = 0; i < 500; ++i) {
            const std::string line = "\"line " + std::to_string(i) + "\"";
            channel.write(kLog, line);
            ASSERT_EQ(channel.read(kLog), line);
        }
        channel.write(kStatus, "{\"status\":1}");
        channel.flush();
        platform::MessageFolder folder(m_settings);
        EXPECT_EQ(folder.read(kLog), "\"line 499\"") << "flush returns once everything is stored";
        EXPECT_EQ(folder.read(kStatus), "{\"status\":1}");
        channel.write(kLog, "\"last words\"");
    }
    platform::MessageFolder folder(m_settings);
    EXPECT_EQ(folder.read(kLog), "\"last words\"") << "nothing written is lost when the channel stops";
}

TEST_F(FolderMessageChannelTest, ClearRemovesMessagesStillBeingStored)
{
    FolderMessageChannel channel(m_settings);
    std::string error;
    ASSERT_TRUE(channel.prepare(error)) << error;
    for (int round = 0; round < 400; ++round) {
        for (int i = 0; i < 20; ++i) {
            channel.write(kLog, "\"line " + std::to_string(i) + "\"");
        }
        channel.clear();
        EXPECT_FALSE(channel.read(kLog)) << "round " << round;
    }
    channel.flush();
    EXPECT_FALSE(platform::MessageFolder(m_settings).read(kLog));
}

// Waits for the folder's changes as the app's watcher does: every change that came meanwhile is
// one notice.
class ChangeNotices {
public:
    explicit ChangeNotices(const std::string& folder) : m_fd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    }
    ~ChangeNotices() { close(m_fd); }
    // True once a change of `identifier` came since the last call (false after the bound, which
    // only keeps a broken build from hanging).
    bool wait(const std::string& identifier, std::chrono::milliseconds bound = kvtest::kLoadedWait)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        bool seen = false;
        while (true) {
            alignas(inotify_event) char buffer[4096];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                seen = seen || (event->len != 0 && identifier == event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            if (n > 0) {
                continue; // drain: what came meanwhile is one notice
            }
            if (seen || std::chrono::steady_clock::now() >= deadline) {
                return seen;
            }
            pollfd ready{m_fd, POLLIN, 0};
            poll(&ready, 1, 100);
        }
    }

private:
    int m_fd;
};

struct OrderCase {
    const char* name;
    std::vector<std::string> statuses;
};

class StatusOrder : public FolderMessageChannelTest, public ::testing::WithParamInterface<OrderCase> {};

// Statuses written in quick succession (a start's, a refused login's code and the stop's idle
// status after it) reach a reader that pulls once per folder change, every one of them and in the
// order written, however the changes were merged into notices; log lines in between change
// nothing. Then the reader keeps getting the latest.
TEST_P(StatusOrder, EveryStatusReachesAReaderThatPullsOncePerChangeInOrder)
{
    const std::vector<std::string>& statuses = GetParam().statuses;
    FolderMessageChannel channel(m_settings, OrderedMessages{{kStatus}});
    std::string error;
    ASSERT_TRUE(channel.prepare(error)) << error;
    ChangeNotices notices(m_settings.path);
    for (const std::string& status : statuses) {
        channel.write(kStatus, status);
        channel.write(kLog, "\"between\"");
    }
    // The worst case: every change already made before the reader looks, one notice for all.
    channel.flush();
    std::vector<std::string> seen;
    while (notices.wait(kStatus)) {
        const std::optional<std::string> pulled = channel.read(kStatus);
        ASSERT_TRUE(pulled);
        if (seen.empty() || seen.back() != *pulled) {
            seen.push_back(*pulled);
        }
        if (seen.size() >= statuses.size()) {
            break;
        }
    }
    EXPECT_EQ(seen, statuses);
    EXPECT_EQ(channel.read(kStatus), statuses.back());
    EXPECT_EQ(channel.read(kStatus), statuses.back()) << "the latest stays";
    channel.flush();
    EXPECT_EQ(platform::MessageFolder(m_settings).read(kStatus), statuses.back()) << "the folder holds the latest";
}

// A reader that pulls late, without waiting for notices: each pull answers the next status.
TEST_P(StatusOrder, AReaderThatPullsLateGetsEachInTurn)
{
    const std::vector<std::string>& statuses = GetParam().statuses;
    FolderMessageChannel channel(m_settings, OrderedMessages{{kStatus}});
    std::string error;
    ASSERT_TRUE(channel.prepare(error)) << error;
    for (const std::string& status : statuses) {
        channel.write(kStatus, status);
    }
    for (const std::string& status : statuses) {
        EXPECT_EQ(channel.read(kStatus), status);
    }
    EXPECT_EQ(channel.read(kStatus), statuses.back());
    channel.clear();
    EXPECT_FALSE(channel.read(kStatus)) << "a clear forgets the unread ones too";
}

INSTANTIATE_TEST_SUITE_P(Statuses, StatusOrder,
                         ::testing::Values(OrderCase{"start",
                                                     {R"({"status":3,"eventName":"CONNECTING"})",
                                                      R"({"status":3,"eventName":"LOGIN"})",
                                                      R"({"status":1,"eventName":"CONNECTED"})"}},
                                           OrderCase{"refused_login",
                                                     {R"({"status":3,"eventName":"CONNECTING"})",
                                                      R"({"status":2,"eventName":"AUTH_FAILED","code":259904})",
                                                      R"({"status":2,"eventName":"IDLE"})"}},
                                           OrderCase{"one", {R"({"status":1,"eventName":"CONNECTED"})"}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvshell
