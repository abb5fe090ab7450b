// The helper daemon as a child process of a test.
#include "support/HelperProcess.h"
#include "support/TestPaths.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace kvtest {

HelperProcess::HelperProcess()
{
    char pattern[] = "/tmp/kv-helper-XXXXXX";
    if (mkdtemp(pattern) != nullptr) {
        m_folder = pattern;
        // mkdtemp makes the folder with mode 0700; opening it to 0755 lets a process under another
        // user reach the socket and files inside.
        chmod(m_folder.c_str(), 0755);
        m_socketPath = m_folder + "/helper.sock";
        m_messageFolder = m_folder + "/group/kProxyConfigHelperMessage";
        std::ofstream(m_folder + "/resolv.conf") << "nameserver 192.0.2.53\n";
        // Made beforehand so a watcher can be put on it before the helper runs.
        mkdir((m_folder + "/group").c_str(), 0755);
        mkdir(m_messageFolder.c_str(), 0750);
    }
}

HelperProcess::~HelperProcess()
{
    // A zero timeout makes waitExit a single poll that reaps a helper which has already ended, so
    // SIGKILL goes only to a child still unreaped, whose pid cannot have been reused. The blocking
    // waitpid then leaves no zombie.
    if (m_pid > 0 && !waitExit(std::chrono::milliseconds(0))) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (!m_folder.empty()) {
        std::system(("rm -rf " + m_folder).c_str());
    }
}

bool HelperProcess::start(int listenFd, const std::vector<std::string>& extraArguments)
{
    std::vector<std::string> arguments = {kvtest::helperBinary(),
                                          "--foreground",
                                          "--socket",
                                          m_socketPath,
                                          "--socket-mode",
                                          "0666",
                                          "--group",
                                          "adm",
                                          "--message-folder",
                                          m_messageFolder,
                                          "--resolv-conf",
                                          m_folder + "/resolv.conf",
                                          "--state-directory",
                                          m_folder + "/store",
                                          "--management-socket",
                                          m_folder + "/mgmt.sock",
                                          "--divert-rpc-socket",
                                          m_folder + "/divert.sock",
                                          "--dns-probe-host",
                                          ""};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    const std::string logPath = m_folder + "/helper.log";
    // If fork fails, waitExit answers with this field; without the reset it would report the
    // status of an earlier run.
    m_exitStatus.reset();
    m_pid = fork();
    if (m_pid < 0) {
        return false;
    }
    if (m_pid == 0) {
        // Appending keeps the output of earlier starts of the same object, so log() returns all of
        // them in order.
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        if (listenFd >= 0) {
            // As the service manager does: the socket at descriptor 3, announced for this process.
            if (listenFd != 3) {
                dup2(listenFd, 3);
            }
            // A descriptor made by dup2 has no close-on-exec flag, but when listenFd is already 3
            // no copy is made and a flag set on it would close the socket at execv.
            fcntl(3, F_SETFD, 0);
            setenv("LISTEN_FDS", "1", 1);
            // The pid has to be taken in the child: execv keeps it, so it matches the helper's own
            // pid, which the socket-passing protocol compares.
            setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
        }
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. start() has returned true in the parent by then, so the
        // failure shows as exit status 127 from waitExit. _exit skips the exit handlers and stdio
        // buffers copied from the test.
        _exit(127);
    }
    return true;
}

// Polls every 20 ms and looks at the child before the clock, so even a zero timeout checks once.
std::optional<int> HelperProcess::waitExit(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0) {
        return m_exitStatus; // reaped already, or never started: there is no process of ours to wait for
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_pid = -1;
            // An exit code is kept as it is, while death by a signal becomes -1: exit(0) gives 0,
            // SIGKILL gives -1.
            m_exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return m_exitStatus;
        }
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool HelperProcess::running()
{
    // The poll can reap the helper; its status is then kept for a later waitExit.
    return m_pid > 0 && !waitExit(std::chrono::milliseconds(0));
}

std::string HelperProcess::log() const
{
    std::ifstream file(m_folder + "/helper.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace kvtest
