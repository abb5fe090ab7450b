/*
 * Exercises a folder that keeps one file per message identifier, working on a real directory under
 * /tmp. The fixture prepares a fresh folder before each test; the tests then write and read
 * through MessageFolder and look at the directory itself to see what is really on disk. They cover
 * modes and group, replacement of older messages, refused identifiers, clearing, and writers that
 * race with a reader or with each other.
 */
#include "platform/channel/MessageFolder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace platform {
namespace {

class MessageFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so this has to be a writable array; afterwards it
        // holds the real path.
        char pattern[] = "/tmp/kv-messages-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        MessageFolderSettings settings;
        // Neither of the two levels below the new root exists yet, so prepare() has to create
        // both.
        settings.path = m_root + "/group/kProxyConfigHelperMessage";
        settings.groupName = "adm";
        m_folder = std::make_unique<MessageFolder>(settings);
        std::string error;
        ASSERT_TRUE(m_folder->prepare(error)) << error;
    }
    void TearDown() override { std::system(("rm -rf " + m_root).c_str()); }

    // Reads the directory directly instead of asking MessageFolder, so hidden names such as
    // leftover temporaries are seen too.
    std::set<std::string> files() const
    {
        std::set<std::string> names;
        DIR* dir = opendir(m_folder->path().c_str());
        while (const dirent* entry = readdir(dir)) {
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") {
                names.insert(entry->d_name);
            }
        }
        closedir(dir);
        return names;
    }

    std::string m_root;
    std::unique_ptr<MessageFolder> m_folder;
};

TEST_F(MessageFolderTest, FolderAndFilesBelongToRootAndTheGroup)
{
    struct stat folder {};
    ASSERT_EQ(stat(m_folder->path().c_str(), &folder), 0);
    // The mask 07777 also compares the set-id and sticky bits, so a stray one fails the test.
    EXPECT_EQ(folder.st_mode & 07777, 0750u);
    EXPECT_EQ(folder.st_gid, 4u); // adm
    std::string error;
    ASSERT_TRUE(m_folder->write("kAccLogMessageNotification", "\"line\"", error)) << error;
    struct stat file {};
    ASSERT_EQ(stat((m_folder->path() + "/kAccLogMessageNotification").c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 07777, 0640u);
    EXPECT_EQ(file.st_gid, 4u);
}

TEST_F(MessageFolderTest, EachIdentifierHoldsItsLatestMessage)
{
    std::string error;
    EXPECT_FALSE(m_folder->read("kAccStatusChangeMessageNotification"));
    ASSERT_TRUE(m_folder->write("kAccStatusChangeMessageNotification", "{\"status\":3}", error));
    ASSERT_TRUE(m_folder->write("kAccStatusChangeMessageNotification", "{\"status\":1}", error));
    ASSERT_TRUE(m_folder->write("kAccLogMessageNotification", "\"x\"", error));
    // The second write replaced the first: status 1 is read, not 3, and two writes left a single
    // file.
    EXPECT_EQ(m_folder->read("kAccStatusChangeMessageNotification"), "{\"status\":1}");
    EXPECT_EQ(files(), (std::set<std::string>{"kAccStatusChangeMessageNotification", "kAccLogMessageNotification"}));
    m_folder->clear();
    EXPECT_TRUE(files().empty());
    EXPECT_FALSE(m_folder->read("kAccLogMessageNotification"));
}

TEST_F(MessageFolderTest, IdentifiersThatCouldNameAnotherPathAreRefused)
{
    // The folder lies two levels below the root, so "../../secret" would resolve to exactly this
    // file if it were accepted.
    std::ofstream(m_root + "/secret") << "root only";
    for (const std::string& identifier :
         std::vector<std::string>{"../../secret", "a/b", "", ".hidden", "..", "x y", std::string(201, 'a')}) {
        std::string error;
        EXPECT_FALSE(m_folder->write(identifier, "{}", error)) << identifier;
        EXPECT_FALSE(m_folder->read(identifier)) << identifier;
    }
    // A refused write must not leave a temporary behind either.
    EXPECT_TRUE(files().empty());
    EXPECT_TRUE(MessageFolder::validIdentifier("kAccPingResultNotification"));
}

TEST_F(MessageFolderTest, ClearRemovesLeftoverTemporariesButNothingElse)
{
    // Shaped like an unfinished write: a dot, an identifier, a dot and six characters. The next
    // name also starts with a dot but lacks that shape, so clear() has to keep it.
    std::ofstream(m_folder->path() + "/.kAccLogMessageNotification.a1B2c3") << "half";
    std::ofstream(m_folder->path() + "/.not a leftover") << "other";
    m_folder->clear();
    EXPECT_EQ(files(), (std::set<std::string>{".not a leftover"}));
}

// A reader racing a stream of writes only ever sees whole messages.
TEST_F(MessageFolderTest, ReadersNeverSeeHalfAMessage)
{
    // The two bodies differ in content and in size, 12 bytes against 200014, so a mixed or cut
    // read equals neither.
    const std::string small = "{\"status\":1}";
    const std::string large = "{\"message\":\"" + std::string(200000, 'm') + "\"}";
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::string error;
        for (int i = 0; i < 300; ++i) {
            m_folder->write("kAccStatusChangeMessageNotification", i % 2 ? small : large, error);
        }
        done = true;
    });
    int seen = 0;
    while (!done) {
        // Before the first write is in place the read gives nothing; such rounds are not counted.
        if (auto text = m_folder->read("kAccStatusChangeMessageNotification")) {
            EXPECT_TRUE(*text == small || *text == large) << text->size();
            ++seen;
        }
    }
    writer.join();
    // Without at least one successful read the comparison above would never have run and the test
    // would prove nothing.
    EXPECT_GT(seen, 0);
}

// Between two disk syncs (an interval longer than the test) messages from two threads at once
// still replace each other whole, leave no temporaries, and a flush (the owner's stop) ends with
// the latest of each.
TEST_F(MessageFolderTest, MessagesBetweenSyncsFromTwoThreadsStayWhole)
{
    MessageFolderSettings settings;
    settings.path = m_folder->path();
    settings.groupName = "adm";
    settings.syncInterval = std::chrono::hours(1);
    // A second object on the path the fixture already prepared, so it needs no prepare() of its
    // own.
    MessageFolder folder(settings);
    auto writeMany = [&](const std::string& identifier) {
        std::string error;
        for (int i = 0; i <= 200; ++i) {
            // A failed ASSERT leaves only this lambda; the test itself goes on to the join and the
            // final checks.
            ASSERT_TRUE(folder.write(identifier, "\"line " + std::to_string(i) + "\"", error)) << error;
        }
    };
    std::thread engine(writeMany, "kAccLogMessageNotification");
    writeMany("kAccStatusChangeMessageNotification");
    // Joining first makes sure the other thread's last write comes before the flush.
    engine.join();
    folder.flush();
    EXPECT_EQ(folder.read("kAccLogMessageNotification"), "\"line 200\"");
    EXPECT_EQ(folder.read("kAccStatusChangeMessageNotification"), "\"line 200\"");
    EXPECT_EQ(files(), (std::set<std::string>{"kAccStatusChangeMessageNotification", "kAccLogMessageNotification"}));
}

} // namespace
} // namespace platform
