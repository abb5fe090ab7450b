// A program a test runs beside itself (a resolver, a server): started with an argument vector, no
// shell; killed and reaped when the object goes away.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include <string>
#include <utility>
#include <vector>

namespace kvtest {

class BackgroundProcess {
public:
    // Starts argv[0] (looked up in PATH), its output going to `logPath` (or /dev/null when empty).
    explicit BackgroundProcess(const std::vector<std::string>& argv, const std::string& logPath = "");
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool running() const;
    pid_t pid() const { return m_pid; }
    // Sends SIGTERM, then SIGKILL after a grace period, and reaps the child.
    void stop();

private:
    pid_t m_pid = -1;
};

// A UDP or TCP port on 127.0.0.1 that was free a moment ago (bound, then released), below the
// kernel's ephemeral range when there is room.
uint16_t freeLoopbackPort(bool udp);

// A TCP port on 127.0.0.1 that nothing listens on (a connect is refused) for the rest of the
// process: it stays bound, so no test beside this one can pick it for a server of its own, as it
// could a port that was merely free.
uint16_t closedLoopbackPort();

// A UDP or TCP port on 127.0.0.1 held for a server of this test till the returned descriptor is
// closed: no test beside this one can pick it, while a server that binds it with SO_REUSEPORT (as
// the test relay does) can, again after a restart. The holding socket takes no connection and no
// datagram (a UDP one is connected to itself). The descriptor is -1 when no port was found.
std::pair<uint16_t, int> heldLoopbackPort(bool udp);

} // namespace kvtest
