/*
 * Runs a program in a forked child whose standard output and error share one pipe. The parent
 * reads that pipe until end of file or the deadline, then reaps the child and turns its wait
 * status into the result. A checked variant adds a test failure for any status but 0.
 */
#include "support/Command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kvtest {

namespace {

std::string joined(const std::vector<std::string>& argv)
{
    std::string text;
    for (const auto& arg : argv) {
        if (!text.empty()) {
            text += ' ';
        }
        text += arg;
    }
    return text;
}

} // namespace

CommandResult runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout)
{
    CommandResult result;
    if (argv.empty()) {
        return result;
    }
    int fds[2];
    // The dup2 copies made in the child lack the close-on-exec flag, so just those survive execvp.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return result;
    }
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return result;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0) {
            dup2(devNull, STDIN_FILENO);
        }
        execvp(args[0], args.data());
        // Reached only when execvp fails, which the caller sees as status 127; _exit skips the
        // exit handlers and stdio buffers copied from the test process.
        _exit(127);
    }
    // While the parent held this write end, read could never report end of file.
    close(fds[1]);

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timedOut = false;
    char buffer[4096];
    for (;;) {
        // Recomputed each round, so steady output cannot stretch the timeout: 29 s into 30, poll
        // waits 1000 ms at most.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd pfd{fds[0], POLLIN, 0};
        int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        ssize_t n = read(fds[0], buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        result.output.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    // The kill has to come before waitpid, which would otherwise block on a program still running.
    if (timedOut) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = (!timedOut && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string runOrFail(const std::vector<std::string>& argv)
{
    CommandResult result = runCommand(argv);
    // ADD_FAILURE is not fatal: the test goes on and still gets the output.
    if (result.status != 0) {
        ADD_FAILURE() << "command failed (" << result.status << "): " << joined(argv) << "\n" << result.output;
    }
    return result.output;
}

} // namespace kvtest
