// The folder channel stores messages on its own thread: what a reader gets must not depend on
// whether the thread has stored a message yet, a clear must not be undone by a message the
// thread was still storing, and a status replaced at once must still reach a watching app.
#include "shell/MessageChannel.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/FolderWatch.h"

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

// A refused login's status and the idle status of the stop right after it: a watcher of the
// folder sees both, in order, each for at least the hold, and a pull answers with the one shown.
// Log lines in between are not held back by the wait (they are not held themselves).
TEST_F(FolderMessageChannelTest, AStatusReplacedAtOnceStaysLongEnoughToBeSeen)
{
    using namespace std::chrono_literals;
    const std::string refused = R"({"status":2,"eventName":"AUTH_FAILED","code":259904})";
    const std::string idle = R"({"status":2,"eventName":"IDLE"})";
    const auto hold = 1000ms;
    FolderMessageChannel channel(m_settings, HeldMessages{{kStatus}, hold});
    std::string error;
    ASSERT_TRUE(channel.prepare(error)) << error;
    kvtest::FolderWatch watch(m_settings.path);

    const auto begin = std::chrono::steady_clock::now();
    channel.write(kStatus, refused);
    channel.write(kLog, "\"stopping\"");
    channel.write(kStatus, idle);
    EXPECT_EQ(channel.read(kStatus), refused) << "a pull answers with the status shown first";
    EXPECT_EQ(channel.read(kLog), "\"stopping\"");
    const std::vector<std::string> seen = watch.collect(10s, R"("eventName":"IDLE")");
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    ASSERT_GE(seen.size(), 3U);
    EXPECT_EQ(seen[0], std::string(kStatus) + " " + refused);
    EXPECT_EQ(seen[1], std::string(kLog) + " \"stopping\"");
    EXPECT_EQ(seen.back(), std::string(kStatus) + " " + idle);
    EXPECT_GE(elapsed, hold) << "the idle status replaced the refusal before its hold";
    EXPECT_EQ(channel.read(kStatus), idle);
}

} // namespace
} // namespace kvshell
