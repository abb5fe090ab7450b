// Socket protection through the default route's interface.
#include "netconf/SocketProtect.h"

#include <sys/socket.h>

#include <cerrno>
#include <optional>

#include "platform/route/DefaultRoute.h"
#include "platform/socket/SocketOptions.h"
#include "tun/StrError.h"

namespace kvproxy {

namespace {

// IPv6 is asked only when the IPv4 lookup gives nothing, so with both routes present the IPv4
// route's interface is chosen even if the two differ. An empty result means neither family has a
// default route.
std::optional<std::string> defaultInterface()
{
    std::optional<platform::DefaultRoute> route = platform::readDefaultRoute(AF_INET);
    if (!route) {
        route = platform::readDefaultRoute(AF_INET6);
    }
    if (!route) {
        return std::nullopt;
    }
    return route->interfaceName;
}

bool bindTo(int fd, const std::string& interfaceName, std::string& error)
{
    if (!platform::bindToDevice(fd, interfaceName)) {
        error = "bind to " + interfaceName + ": " + strerror_str(errno);
        return false;
    }
    return true;
}

} // namespace

bool protectSocket(int fd, std::string& error)
{
    const std::optional<std::string> interfaceName = defaultInterface();
    if (!interfaceName) {
        error = "no default route";
        return false;
    }
    return bindTo(fd, *interfaceName, error);
}

bool SocketProtector::protect(int fd, std::string& error)
{
    // The lock is held across the bind and the route lookup, so `networkChanged` cannot slip in
    // between reading the name and storing it; a change reported meanwhile waits and then clears
    // the fresh name.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_interface.empty()) {
        if (platform::bindToDevice(fd, m_interface)) {
            return true;
        }
        // The interface went away (ENODEV) before the change was reported: look again.
        m_interface.clear();
    }
    const std::optional<std::string> interfaceName = defaultInterface();
    if (!interfaceName) {
        error = "no default route";
        return false;
    }
    if (!bindTo(fd, *interfaceName, error)) {
        return false;
    }
    // Stored only after a successful bind: a failed one leaves the name empty, and the next socket
    // reads the routing table again.
    m_interface = *interfaceName;
    return true;
}

void SocketProtector::networkChanged()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_interface.clear();
}

SocketProtector& socketProtector()
{
    static SocketProtector protector;
    return protector;
}

} // namespace kvproxy
