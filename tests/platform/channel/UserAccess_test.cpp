// The installing users' list (read only when root alone could have written it) and their ACL
// entries (a user outside the file's group gets exactly the access granted, checked by the kernel
// in a child process that runs as that user).
#include "platform/channel/UserAccess.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace {

constexpr uid_t kNobody = 65534;

class UserAccessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "root owns the files these checks trust: run as root";
        }
        char pattern[] = "/tmp/kv-users-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        ASSERT_EQ(chmod(m_root.c_str(), 0755), 0);
    }
    void TearDown() override
    {
        if (!m_root.empty()) {
            std::system(("rm -rf " + m_root).c_str());
        }
    }
    std::string write(const std::string& name, const std::string& text, mode_t mode)
    {
        const std::string path = m_root + "/" + name;
        std::ofstream(path) << text;
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }
    // Whether `uid` (no supplementary groups, group nogroup) may open `path` with `flags`.
    static bool mayOpenAs(uid_t uid, const std::string& path, int flags)
    {
        const pid_t child = fork();
        if (child == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(uid) != 0) {
                _exit(2);
            }
            const int fd = open(path.c_str(), flags | O_NONBLOCK);
            _exit(fd >= 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::string m_root;
};

TEST_F(UserAccessTest, ListIsReadOnlyWhenOnlyRootCouldHaveWrittenIt)
{
    struct Case {
        const char* name;
        std::string text;
        mode_t mode;
        uid_t owner;
        std::vector<uid_t> expected;
    };
    const Case cases[] = {
        {"ids one a line", "1000\n# a comment\n\n1001\n1000\n", 0644, 0, {1000, 1001}},
        {"root and garbage skipped", "0\nalice\n12x\n-5\n4294967295\n1002", 0644, 0, {1002}},
        {"group may write it", "1000\n", 0664, 0, {}},
        {"owned by a user", "1000\n", 0644, kNobody, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write("users", c.text, c.mode);
        ASSERT_EQ(chown(path.c_str(), c.owner, 0), 0);
        std::string error;
        EXPECT_EQ(readTrustedUserList(path, error), c.expected) << error;
        EXPECT_EQ(error.empty(), !c.expected.empty());
    }
    // A folder on the way that a user may change, and a link in place of the file.
    std::string error;
    ASSERT_EQ(mkdir((m_root + "/theirs").c_str(), 0755), 0);
    ASSERT_EQ(chown((m_root + "/theirs").c_str(), kNobody, 0), 0);
    write("theirs/users", "1000\n", 0644);
    EXPECT_TRUE(readTrustedUserList(m_root + "/theirs/users", error).empty());
    const std::string real = write("real", "1000\n", 0644);
    ASSERT_EQ(symlink(real.c_str(), (m_root + "/link").c_str()), 0);
    EXPECT_TRUE(readTrustedUserList(m_root + "/link", error).empty());
    EXPECT_TRUE(readTrustedUserList(m_root + "/missing", error).empty());
}

TEST_F(UserAccessTest, GrantedUserGetsExactlyItsAccess)
{
    const std::string file = write("socketlike", "", 0660);
    ASSERT_FALSE(mayOpenAs(kNobody, file, O_RDONLY));
    ASSERT_TRUE(grantUsers(file, {kNobody}, 04));
    EXPECT_TRUE(mayOpenAs(kNobody, file, O_RDONLY));
    EXPECT_FALSE(mayOpenAs(kNobody, file, O_WRONLY));
    ASSERT_TRUE(grantUsers(file, {kNobody}, 06));
    EXPECT_TRUE(mayOpenAs(kNobody, file, O_RDWR));
    EXPECT_FALSE(mayOpenAs(kNobody - 1, file, O_RDONLY)); // another user: nothing
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0660u); // the mode's own bits as they were
    // An empty list takes the entries away again.
    ASSERT_TRUE(grantUsers(file, {}, 06));
    EXPECT_FALSE(mayOpenAs(kNobody, file, O_RDONLY));
}

} // namespace
} // namespace platform
