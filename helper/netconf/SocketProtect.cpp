// Socket protection through the default route's interface.
#include "netconf/SocketProtect.h"

#include <sys/socket.h>

#include <cerrno>
#include <optional>

#include "platform/route/DefaultRoute.h"
#include "platform/socket/SocketOptions.h"
#include "tun/StrError.h"

namespace kvproxy {

bool protectSocket(int fd, std::string& error)
{
    std::optional<platform::DefaultRoute> route = platform::readDefaultRoute(AF_INET);
    if (!route) {
        route = platform::readDefaultRoute(AF_INET6);
    }
    if (!route) {
        error = "no default route";
        return false;
    }
    if (!platform::bindToDevice(fd, route->interfaceName)) {
        error = "bind to " + route->interfaceName + ": " + strerror_str(errno);
        return false;
    }
    return true;
}

} // namespace kvproxy
