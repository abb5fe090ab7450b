// Socket options through setsockopt.
#include <sys/socket.h>

#include "platform/socket/SocketOptions.h"

namespace platform {

bool setReuseAddress(int fd)
{
    const int one = 1;
    return setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
}

bool bindToDevice(int fd, const std::string& interfaceName)
{
    // The length leaves out the closing zero. An empty name gives length 0, which removes the
    // binding instead of setting one.
    return setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interfaceName.c_str(),
                      static_cast<socklen_t>(interfaceName.size())) == 0;
}

} // namespace platform
