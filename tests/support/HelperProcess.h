// The built helper daemon run by a test: its own socket, message folder, resolver file and
// configuration store state in a folder the test owns, its log collected in a file there.
// Optionally started the way systemd starts it, with a listening socket passed as descriptor 3
// (LISTEN_FDS, LISTEN_PID).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kvtest {

class HelperProcess {
public:
    // Makes the folder and its paths; starts nothing.
    HelperProcess();
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // Runs the helper binding the socket itself (listenFd < 0) or taking `listenFd` as the socket
    // the service manager passes.
    bool start(int listenFd = -1, const std::vector<std::string>& extraArguments = {});
    // Waits for the helper to exit; its exit status, or none when it is still running then (or was
    // never started). Once reaped, the status it had is answered again at once: only this helper's
    // own process is ever waited for.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    bool running();

    const std::string& folder() const { return m_folder; }
    const std::string& socketPath() const { return m_socketPath; }
    const std::string& messageFolder() const { return m_messageFolder; }
    // The resolver file the helper reads and its tun device changes ("nameserver 192.0.2.53").
    std::string resolvConfPath() const { return m_folder + "/resolv.conf"; }
    std::string log() const;

private:
    std::string m_folder;
    std::string m_socketPath;
    std::string m_messageFolder;
    pid_t m_pid = -1;
    std::optional<int> m_exitStatus;
};

} // namespace kvtest
