// Starting system programs (posix_spawn, or fork and execve when the standard descriptors are
// redirected) and the blocking run-to-end with pipes and a deadline.
#include "tun/SystemCmd.h"

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>

#include "common/FarloLog.h"
#include "tun/JoinArgs.h"
#include "tun/RedirectPipe.h"

namespace kvproxy {

namespace {

// A null-terminated array of C strings built before the fork: the child of a multi-threaded
// process may not allocate.
class CStringArray {
public:
    explicit CStringArray(const std::vector<std::string>& items)
    {
        m_pointers.reserve(items.size() + 1);
        for (const std::string& item : items) {
            m_pointers.push_back(const_cast<char*>(item.c_str()));
        }
        m_pointers.push_back(nullptr);
    }
    char* const* get() { return m_pointers.data(); }

private:
    std::vector<char*> m_pointers;
};

// Blocks SIGPIPE on this thread while we write to a child that may have closed its input. On
// the way out, a SIGPIPE raised meanwhile is taken off the pending set before the old mask
// returns: delivered then, its default action would end the whole helper.
class SigpipeBlock {
public:
    SigpipeBlock()
    {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGPIPE);
        m_active = pthread_sigmask(SIG_BLOCK, &block, &m_previous) == 0;
    }
    ~SigpipeBlock()
    {
        if (!m_active) {
            return;
        }
        if (!sigismember(&m_previous, SIGPIPE)) {
            sigset_t pending;
            sigemptyset(&pending);
            if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
                sigset_t only;
                sigemptyset(&only);
                sigaddset(&only, SIGPIPE);
                const timespec zero{0, 0};
                sigtimedwait(&only, nullptr, &zero);
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t m_previous{};
    bool m_active = false;
};

int waitChild(pid_t pid)
{
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

} // namespace

pid_t systemCmd(const std::string& path, const std::vector<std::string>& argv, const std::vector<std::string>* env,
                RedirectBase* redirect)
{
    CStringArray args(argv);
    std::optional<CStringArray> envArray;
    if (env != nullptr) {
        envArray.emplace(*env);
    }
    char* const* envp = envArray ? envArray->get() : environ;
    if (redirect == nullptr) {
        // posix_spawn shares no stack frame with the child (unlike a vfork here, whose child runs on
        // this function's frame and leaves the optimiser unsure which locals it may clobber).
        pid_t pid = -1;
        return posix_spawn(&pid, path.c_str(), nullptr, nullptr, args.get(), envp) == 0 ? pid : -1;
    }
    // The child rewires its standard descriptors first: only a full fork can run that code.
    const pid_t pid = fork();
    if (pid == 0) {
        redirect->redirect();
        execve(path.c_str(), args.get(), envp);
        _exit(127);
    }
    if (pid > 0) {
        redirect->close();
    }
    return pid < 0 ? -1 : pid;
}

int runCommand(const std::string& path, const std::vector<std::string>& argv, const std::vector<std::string>* env,
               CommandStreams& streams, uint32_t flags, std::chrono::milliseconds timeout)
{
    SigpipeBlock sigpipe;
    if (!streams.m_input.empty()) {
        flags |= RedirectPipe::STDIN_FROM_PIPE;
    }
    RedirectStdFD remote;
    RedirectPipe local(remote, flags);
    const pid_t pid = systemCmd(path, argv, env, &remote);
    if (pid < 0) {
        return -1;
    }
    if (!local.transact(streams, pid, timeout)) {
        KV_LOG_ERROR("command timed out after %lld ms, killing it: %s", static_cast<long long>(timeout.count()),
                     joinArgs(argv).c_str());
        kill(pid, SIGKILL);
        waitChild(pid);
        return -1;
    }
    return waitChild(pid);
}

} // namespace kvproxy
