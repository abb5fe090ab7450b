// The service manager's socket hand-over protocol, read from the environment.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/channel/SocketActivation.h"

namespace platform {

namespace {

// Finds the sockets a service manager passed to this process. takeListenFds() reads the process id
// and the count with parseNumber(), which takes only text that is a whole number, so "3x" fails.
// It removes the variables whatever they hold and then returns the descriptors that are open.
bool parseNumber(const char* text, long& out)
{
    if (text == nullptr || *text == '\0') {
        return false;
    }
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, out);
    return error == std::errc() && stop == end;
}

} // namespace

std::vector<int> takeListenFds()
{
    long pid = 0;
    long count = 0;
    const bool forUs = parseNumber(std::getenv("LISTEN_PID"), pid) && pid == static_cast<long>(getpid()) &&
                       parseNumber(std::getenv("LISTEN_FDS"), count) && count > 0 && count < 64;
    // Removed only after both values are parsed, as getenv points into the environment.
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    std::vector<int> fds;
    if (!forUs) {
        return fds;
    }
    // A count of 2 gives descriptors 3 and 4.
    for (int fd = kListenFdsStart; fd < kListenFdsStart + count; ++fd) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags < 0) {
            continue; // announced but not open
        }
        fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        fds.push_back(fd);
    }
    return fds;
}

} // namespace platform
