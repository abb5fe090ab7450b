// Running one netlink change of the tun set-up.
#include "tun/mac/InterfaceAction.h"

#include <sys/socket.h>

#include <cerrno>

#include "common/FarloLog.h"
#include "platform/netif/InterfaceConfig.h"
#include "tun/StrError.h"

namespace kvproxy {

bool skipsIpv6Refusal(int family, const std::string& interfaceName, int error, const std::string& description,
                      std::ostream& out)
{
    // EACCES is the kernel's answer on an interface with IPv6 switched off, EAFNOSUPPORT a kernel
    // without IPv6; the setting itself says whether that is the reason.
    if (family != AF_INET6 || (error != EACCES && error != EPERM && error != EAFNOSUPPORT) ||
        !platform::ipv6Disabled(interfaceName)) {
        return false;
    }
    const std::string where = interfaceName.empty() ? std::string("this machine") : interfaceName;
    out << "WARNING: " << strerror_str(error) << ": IPv6 is disabled on " << where
        << ", the step is skipped and the tunnel carries IPv4 only" << std::endl;
    KV_LOG_WARN("tun set-up: %s: IPv6 is disabled on %s (%s): skipped, the tunnel carries IPv4 only",
                description.c_str(), where.c_str(), strerror_str(error).c_str());
    return true;
}

bool InterfaceAction::run(std::ostream& out)
{
    out << m_description << std::endl;
    const int error = m_apply ? m_apply() : 0;
    if (error == 0) {
        return true;
    }
    if (skipsIpv6Refusal(m_family, m_interfaceName, error, m_description, out)) {
        return true;
    }
    out << "Error: " << strerror_str(error) << std::endl;
    return false;
}

} // namespace kvproxy
