/*
 * Checks which inherited sockets takeListenFds accepts, judging by the LISTEN_* environment
 * variables and descriptor 3. Each parameterised case first puts a real socket at that descriptor,
 * then sets the variables, makes the call and looks at both the result and the environment left
 * behind. The environment and descriptor table belong to the whole process, so tests here share
 * them and must set or clear what they depend on.
 */
#include "platform/channel/SocketActivation.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace platform {
namespace {

// Puts a socket at descriptor 3 (where the service manager passes its first socket) for the
// test and gives back what was there.
class ListenFdScope {
public:
    ListenFdScope()
    {
        // dup gives -1 when nothing was open at that number, which later tells the destructor to
        // close the descriptor instead of restoring one.
        m_saved = dup(kListenFdsStart);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        // socket() takes the lowest free number, so it may already have landed on the wanted one;
        // closing it then would undo the setup.
        if (fd != kListenFdsStart) {
            dup2(fd, kListenFdsStart);
            close(fd);
        }
    }
    ~ListenFdScope()
    {
        if (m_saved >= 0) {
            dup2(m_saved, kListenFdsStart);
            close(m_saved);
        } else {
            close(kListenFdsStart);
        }
    }

private:
    int m_saved = -1;
};

struct ActivationCase {
    const char* name;
    std::string pid; // "self" for this process
    const char* count;
    size_t expected;
};

class SocketActivation : public ::testing::TestWithParam<ActivationCase> {};

TEST_P(SocketActivation, TakesOnlySocketsPassedToThisProcess)
{
    ListenFdScope scope;
    const ActivationCase& c = GetParam();
    // Only the exact text "self" is replaced, so "self12x" reaches LISTEN_PID unchanged.
    const std::string pid = c.pid == "self" ? std::to_string(getpid()) : c.pid;
    setenv("LISTEN_PID", pid.c_str(), 1);
    setenv("LISTEN_FDS", c.count, 1);
    setenv("LISTEN_FDNAMES", "channel", 1);
    const std::vector<int> fds = takeListenFds();
    ASSERT_EQ(fds.size(), c.expected);
    if (c.expected == 1) {
        EXPECT_EQ(fds[0], kListenFdsStart);
        // The scope's socket is made without close-on-exec, so a set flag here comes from
        // takeListenFds.
        EXPECT_NE(fcntl(fds[0], F_GETFD) & FD_CLOEXEC, 0);
    }
    // Children started later must not take the sockets for theirs.
    EXPECT_EQ(std::getenv("LISTEN_PID"), nullptr);
    EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr);
    EXPECT_EQ(std::getenv("LISTEN_FDNAMES"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Environment, SocketActivation,
                         ::testing::Values(ActivationCase{"forThisProcess", "self", "1", 1},
                                           ActivationCase{"forAnotherProcess", "1", "1", 0},
                                           ActivationCase{"countNotANumber", "self", "one", 0},
                                           ActivationCase{"countZero", "self", "0", 0},
                                           ActivationCase{"pidWithJunk", "self12x", "1", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SocketActivationAbsent, NothingWithoutTheVariables)
{
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    EXPECT_TRUE(takeListenFds().empty());
}

} // namespace
} // namespace platform
