// The folder channel stores messages on its own thread: what a reader gets must not depend on
// whether the thread has stored a message yet, and a clear must not be undone by a message the
// thread was still storing.
#include "shell/MessageChannel.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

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

} // namespace
} // namespace kvshell
