// A change of an interface or a route made over netlink (platform/netif/InterfaceConfig.h), as a
// step of the tun set-up's lists: the set-up log shows it in ip(8) notation with the kernel's
// error when it failed.
#pragma once

#include <functional>
#include <string>

#include "tun/Action.h"

namespace kvproxy {

// Whether a refused step may be skipped: an IPv6 step (`family` AF_INET6) that the kernel refused
// because IPv6 is switched off on `interfaceName` (or on the machine). It is then written to the
// set-up log and the engine's log as a warning, and the IPv4 tunnel comes up without it. Every
// other refusal, and every refusal of an IPv4 step, stays a failure.
bool skipsIpv6Refusal(int family, const std::string& interfaceName, int error, const std::string& description,
                      std::ostream& out);

class InterfaceAction : public Action {
public:
    // `apply` makes the change and returns 0 or the errno of the failure. An IPv6 step names its
    // family and interface: refused because IPv6 is off there, it is skipped (skipsIpv6Refusal).
    InterfaceAction(std::string description, std::function<int()> apply, int family = 0,
                    std::string interfaceName = std::string())
        : m_description(std::move(description)), m_apply(std::move(apply)), m_family(family),
          m_interfaceName(std::move(interfaceName))
    {
    }

    // Action
    bool run(std::ostream& out) override;
    std::string describe() const override { return m_description; }

private:
    std::string m_description;
    std::function<int()> m_apply;
    int m_family;
    std::string m_interfaceName;
};

} // namespace kvproxy
