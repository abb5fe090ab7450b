// A change of an interface or a route made over netlink (platform/netif/InterfaceConfig.h), as a
// step of the tun set-up's lists: the set-up log shows it in ip(8) notation with the kernel's
// error when it failed.
#pragma once

#include <functional>
#include <string>

#include "tun/Action.h"

namespace kvproxy {

class InterfaceAction : public Action {
public:
    // `apply` makes the change and returns 0 or the errno of the failure.
    InterfaceAction(std::string description, std::function<int()> apply)
        : m_description(std::move(description)), m_apply(std::move(apply))
    {
    }

    // Action
    bool run(std::ostream& out) override;
    std::string describe() const override { return m_description; }

private:
    std::string m_description;
    std::function<int()> m_apply;
};

} // namespace kvproxy
