/*
 * Runs real programs through runCommand, which feeds a child its input, collects its outputs and
 * returns its exit status, and through systemCmd, which hands back a pid at once. A table covers
 * statuses and outputs; single tests cover time-outs, the environment, SIGPIPE and inherited
 * descriptors. One test asks whether this process has any child left, so a test that starts a
 * child must also reap it.
 */
#include "tun/SystemCmd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "tun/RedirectPipe.h"

namespace kvproxy {
namespace {

using std::chrono::milliseconds;

// The expected status is the child's exit code, 127 when the program cannot be started, or -1 when
// a signal ended it.
struct RunCase {
    const char* name;
    std::vector<std::string> argv;
    std::string input;
    uint32_t flags;
    int status;
    std::string output;
    std::string errorOutput;
};

class RunCommandTable : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunCommandTable, StatusAndOutputs)
{
    const RunCase& c = GetParam();
    CommandStreams streams;
    streams.m_input = c.input;
    // argv[0] serves as both the path to execute and the child's argument zero; tests below pass
    // the two separately, such as "/bin/sleep" and "sleep".
    EXPECT_EQ(c.status, runCommand(c.argv[0], c.argv, nullptr, streams, c.flags));
    EXPECT_EQ(c.output, streams.m_output);
    EXPECT_EQ(c.errorOutput, streams.m_errorOutput);
}

// More than the 65536 bytes a Linux pipe holds by default: cat would block on its full output, and
// the caller on its input, unless writing and reading are interleaved.
const std::string kBig(100000, 'x');

// With COMBINE_OUT_ERR both streams share one pipe, so "b" keeps its place between "a" and "c" and
// the error text stays empty.
INSTANTIATE_TEST_SUITE_P(
    Table, RunCommandTable,
    ::testing::Values(
        RunCase{"true", {"/bin/true"}, "", 0, 0, "", ""}, RunCase{"false", {"/bin/false"}, "", 0, 1, "", ""},
        RunCase{"missingProgram", {"/nonexistent/prog"}, "", 0, 127, "", ""},
        RunCase{"noPathSearch", {"true"}, "", 0, 127, "", ""},
        RunCase{"stdinIsDevNull", {"/bin/cat"}, "", 0, 0, "", ""},
        RunCase{"inputEchoed", {"/bin/cat"}, "hello\n", 0, 0, "hello\n", ""},
        RunCase{"bigInputAndOutput", {"/bin/cat"}, kBig, 0, 0, kBig, ""},
        RunCase{"separateError", {"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, "", 0, 3, "out\n", "err\n"},
        RunCase{"mergedInOrder",
                {"/bin/sh", "-c", "echo a; echo b >&2; echo c"},
                "",
                RedirectPipe::COMBINE_OUT_ERR,
                0,
                "a\nb\nc\n",
                ""},
        RunCase{"argumentsAreNotShellText", {"/bin/echo", "$HOME;", "`id`", "a b"}, "", 0, 0, "$HOME; `id` a b\n", ""},
        RunCase{"killedBySignal", {"/bin/sh", "-c", "kill -9 $$"}, "", 0, -1, "", ""}),
    [](const auto& info) { return info.param.name; });

TEST(RunCommand, HungChildIsKilledAtTimeout)
{
    CommandStreams streams;
    const int status = runCommand("/bin/sleep", {"sleep", "60"}, nullptr, streams, 0, milliseconds(200));
    EXPECT_EQ(-1, status);
    // The child was reaped: no zombie of ours is left.
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
    // waitpid would return the pid for a zombie and 0 for a child still running; ECHILD means
    // neither exists.
    EXPECT_EQ(ECHILD, errno);
}

TEST(RunCommand, ChildThatClosedItsPipesButHangsIsKilled)
{
    CommandStreams streams;
    // The shell closes its three standard descriptors and sleeps on. End of file on the pipes
    // therefore does not mean the child has ended, and the time-out must cover the wait for its
    // exit too.
    const int status =
        runCommand("/bin/sh", {"sh", "-c", "exec >&- 2>&- <&-; sleep 60"}, nullptr, streams, 0, milliseconds(200));
    EXPECT_EQ(-1, status);
}

TEST(RunCommand, EnvironmentListReplacesOurs)
{
    CommandStreams streams;
    const std::vector<std::string> env{"KV_TEST_VAR=42"};
    // The list is the child's whole environment: HOME is not in it and expands to nothing, hence
    // "42:".
    EXPECT_EQ(0, runCommand("/bin/sh", {"sh", "-c", "echo \"$KV_TEST_VAR:$HOME\""}, &env, streams, 0));
    EXPECT_EQ("42:\n", streams.m_output);
}

TEST(RunCommand, ReaderThatQuitsDoesNotKillUs)
{
    // /bin/true never reads: writing a large input raises SIGPIPE, which must not reach us.
    CommandStreams streams;
    // 1 MiB cannot fit in a default pipe, so the write is still unfinished when the child exits.
    streams.m_input = std::string(1 << 20, 'y');
    EXPECT_EQ(0, runCommand("/bin/true", {"true"}, nullptr, streams, 0));
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was merely blocked would still be pending here and could strike once
    // unblocked.
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(RunCommand, PipeEndsDoNotLeakIntoChildren)
{
    // The child may hold 0-2 and whatever this process holds without close-on-exec; anything
    // else would be one of our pipe ends leaking through.
    std::set<std::string> expected{"0", "1", "2"};
    // The iterator's own descriptor shows up in this listing too; the close-on-exec test leaves it
    // out.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const std::string name = entry.path().filename().string();
        const int flags = fcntl(std::stoi(name), F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) {
            expected.insert(name);
        }
    }
    CommandStreams streams;
    streams.m_input = "x"; // an input pipe too
    // $$ is the shell's pid, so the listing is of the process runCommand started.
    ASSERT_EQ(0, runCommand("/bin/sh", {"sh", "-c", "ls /proc/$$/fd"}, nullptr, streams, 0));
    std::set<std::string> seen;
    std::istringstream lines(streams.m_output);
    for (std::string line; std::getline(lines, line);) {
        seen.insert(line);
    }
    EXPECT_EQ(expected, seen);
}

TEST(SystemCmd, ReturnsPidWithoutWaiting)
{
    // The caller owns the child from here and has to collect its status, or it stays a zombie.
    const pid_t pid = systemCmd("/bin/false", {"false"});
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));
}

} // namespace
} // namespace kvproxy
