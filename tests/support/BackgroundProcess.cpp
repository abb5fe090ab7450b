#include "support/BackgroundProcess.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>
#include <utility>

namespace kvtest {

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const std::string& logPath)
{
    if (argv.empty()) {
        return;
    }
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const std::string out = logPath.empty() ? "/dev/null" : logPath;
    m_pid = fork();
    if (m_pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0) {
            dup2(in, STDIN_FILENO);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
}

BackgroundProcess::~BackgroundProcess()
{
    stop();
}

bool BackgroundProcess::running() const
{
    if (m_pid <= 0) {
        return false;
    }
    int status = 0;
    return waitpid(m_pid, &status, WNOHANG) == 0;
}

void BackgroundProcess::stop()
{
    if (m_pid <= 0) {
        return;
    }
    kill(m_pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) != 0) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
}

namespace {

// The lowest port the kernel hands out to sockets bound to port 0 (the "ephemeral" range).
int ephemeralLow()
{
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    int high = 0;
    return (in >> low >> high) ? low : 0;
}

bool bindLoopback(int fd, uint16_t& port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return false;
    }
    port = ntohs(address.sin_port);
    return true;
}

// A port as freeLoopbackPort picks it, with the socket that holds it (-1 when none was found).
std::pair<uint16_t, int> pickLoopbackPort(bool udp)
{
    // Ports are taken below the ephemeral range: there no socket bound to port 0 anywhere on the
    // machine can take one while its server is down (a relay restarting) or a test counts on it
    // staying closed. Only another test's pick can, and each pick is random.
    constexpr int kFirst = 20000;
    const int low = ephemeralLow();
    thread_local std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 64; ++attempt) {
        uint16_t port = 0;
        if (low > kFirst + 1000 && low <= 65535 && attempt < 63) {
            port = static_cast<uint16_t>(std::uniform_int_distribution<int>(kFirst, low - 1)(random));
        }
        const int fd = socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return {0, -1};
        }
        if (bindLoopback(fd, port)) {
            return {port, fd};
        }
        close(fd);
    }
    return {0, -1};
}

} // namespace

uint16_t freeLoopbackPort(bool udp)
{
    const auto [port, fd] = pickLoopbackPort(udp);
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

uint16_t closedLoopbackPort()
{
    // Bound without SO_REUSEADDR and never listening: a connect gets a reset, and no other socket
    // can bind the port while the process lives (the descriptor is kept on purpose).
    return pickLoopbackPort(false).first;
}

std::pair<uint16_t, int> heldLoopbackPort(bool udp)
{
    // The port is picked alone, so no socket at all has it; the holder, which lets the server in,
    // takes it at once after. Another test's pick, made alone, cannot take it from the holder.
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto [port, alone] = pickLoopbackPort(udp);
        if (alone < 0) {
            return {0, -1};
        }
        const int fd = socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
        const int on = 1;
        const bool shared = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0;
        close(alone);
        uint16_t bound = port;
        if (shared && bindLoopback(fd, bound)) {
            sockaddr_in self{};
            self.sin_family = AF_INET;
            self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            self.sin_port = htons(port);
            if (!udp || connect(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) == 0) {
                return {port, fd};
            }
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    return {0, -1};
}

} // namespace kvtest
