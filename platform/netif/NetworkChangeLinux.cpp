// Network change notifications from rtnetlink.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/netif/NetworkChange.h"
#include "platform/netif/SystemNetwork.h"

namespace platform {

NetworkChangeNotifier::~NetworkChangeNotifier()
{
    stop();
}

bool NetworkChangeNotifier::start(Callback callback, std::string& error)
{
    stop();
    m_netlink = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (m_netlink < 0) {
        error = std::string("netlink socket: ") + std::strerror(errno);
        return false;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_IFADDR | RTMGRP_IPV6_ROUTE;
    if (::bind(m_netlink, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        error = std::string("netlink bind: ") + std::strerror(errno);
        ::close(m_netlink);
        m_netlink = -1;
        return false;
    }
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        ::close(m_netlink);
        m_netlink = -1;
        return false;
    }
    m_callback = std::move(callback);
    // The thread inherits this thread's network namespace, so its queries answer for the same
    // namespace the subscription listens to.
    m_thread = std::thread([this] { run(); });
    return true;
}

void NetworkChangeNotifier::run()
{
    int lastStatus = reachabilityStatus();
    std::string lastPrimary = primaryInterfaceName();
    char buffer[16384];
    while (true) {
        pollfd entries[2] = {{m_netlink, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (entries[1].revents != 0) {
            return;
        }
        // Drain the whole burst (a link change brings address and route messages with it), then
        // look once.
        while (::recv(m_netlink, buffer, sizeof(buffer), 0) > 0) {
        }
        // Routes settle a moment after the link message; a short pause avoids reporting the
        // half-way state.
        pollfd wake{m_wake, POLLIN, 0};
        if (::poll(&wake, 1, 100) > 0) {
            return;
        }
        while (::recv(m_netlink, buffer, sizeof(buffer), 0) > 0) {
        }
        const int status = reachabilityStatus();
        const std::string primary = primaryInterfaceName();
        if (status != lastStatus || primary != lastPrimary) {
            lastStatus = status;
            lastPrimary = primary;
            m_callback(status);
        }
    }
}

void NetworkChangeNotifier::stop()
{
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof(one));
        m_thread.join();
    }
    if (m_netlink >= 0) {
        ::close(m_netlink);
        m_netlink = -1;
    }
    if (m_wake >= 0) {
        ::close(m_wake);
        m_wake = -1;
    }
    m_callback = nullptr;
}

} // namespace platform
