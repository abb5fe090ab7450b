// Leaves the test process without a free file descriptor for the object's life: the descriptor
// limit (RLIMIT_NOFILE) is lowered to the lowest free descriptor, so every call that would make a
// new one fails with EMFILE while those that exist keep working. For tests of what the engine does
// when it runs out of descriptors for a moment; nothing that needs a new descriptor (a log file,
// a child process) may run meanwhile. Header-only.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>

#include "support/Eventually.h"

namespace kvtest {

class DescriptorsExhausted {
public:
    // `spare`: how many numbers from the lowest free one stay usable (1: the next descriptor made
    // succeeds, the one after it fails).
    explicit DescriptorsExhausted(int spare = 0)
    {
        const int lowestFree = ::open("/dev/null", O_RDONLY); // the lowest free descriptor
        if (lowestFree < 0 || ::getrlimit(RLIMIT_NOFILE, &m_saved) != 0) {
            return;
        }
        ::close(lowestFree);
        rlimit exhausted = m_saved;
        exhausted.rlim_cur = static_cast<rlim_t>(lowestFree + spare);
        m_lowered = ::setrlimit(RLIMIT_NOFILE, &exhausted) == 0;
    }
    ~DescriptorsExhausted() { restore(); }
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

    // Whether the limit was lowered (a test that cannot tell otherwise should stop).
    bool lowered() const { return m_lowered; }
    // Gives the process its limit back.
    void restore()
    {
        if (m_lowered) {
            ::setrlimit(RLIMIT_NOFILE, &m_saved);
            m_lowered = false;
        }
    }

private:
    rlimit m_saved{};
    bool m_lowered = false;
};

// Connects `fd` (a TCP socket made before) to the engine's listener on 127.0.0.1:`port` while no
// descriptor is free, so the listener's accept of it fails; runs `pump` (a turn of the engine's
// loop) until `acceptFailed` says so, a hundred turns at the most. Whether the connection was made
// and its accept failed.
inline bool connectWhileExhausted(int fd, uint16_t port, const std::function<void()>& pump,
                                  const std::function<bool()>& acceptFailed)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    DescriptorsExhausted exhausted;
    if (!exhausted.lowered() || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return false;
    }
    for (const auto end = std::chrono::steady_clock::now() + kLoadedWait;
         !acceptFailed() && std::chrono::steady_clock::now() < end;) {
        pump();
    }
    return acceptFailed();
}

} // namespace kvtest
