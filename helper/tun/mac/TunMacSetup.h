// The tun set-up: opens a free tun device ("utun<N>", the first free of 256), fills an add list
// and a remove list with its addresses, routes, DNS and proxy settings, runs the add list, and
// keeps the armed remove list until the tunnel is taken down. Runs on the engine thread and blocks
// it for each change: one netlink round trip each, no process.
#pragma once

#include <memory>
#include <string>

#include "common/Exception.h"
#include "platform/store/ConfigStore.h"
#include "tun/Action.h"
#include "tun/client/Layer.h"
#include "tun/mac/ActionList.h"
#include "tun/mac/SystemResolver.h"
#include "tun/mac/TunBuilderSetup.h"

namespace kvproxy::TunMac {

namespace UTun {
KV_DEFINE_EXCEPTION(utun_error);
} // namespace UTun

class Setup : public TunBuilderSetup::Base {
public:
    KV_DEFINE_EXCEPTION(tun_mac_setup);

    struct Config : public TunBuilderSetup::Config {
        std::string iface_name; // out: the kernel's name of the opened device
        Layer layer;
        bool tun_prefix = false; // out: every packet carries the 4-byte family prefix
        bool offload = false;    // in: open the device with offloads; out: whether it has them
    };

    // Route flags of addRouteActions.
    enum RouteFlags : unsigned {
        ROUTE_IPV6 = 1,
        ROUTE_IFACE = 2,      // straight onto the interface, no router
        ROUTE_IFACE_HINT = 4, // the router is reached through the named interface
        ROUTE_REJECT = 16,    // answer "unreachable" instead of forwarding
    };

    // `resolver`: where the DNS settings find the system's resolver services.
    explicit Setup(std::shared_ptr<platform::ConfigStore> store,
                   SystemResolverSettings resolver = SystemResolverSettings());
    // Runs the armed remove list, its log discarded.
    ~Setup() override;

    // TunBuilderSetup::Base
    // Throws tun_mac_setup "missing config" for a config of another type, ErrorCode 0x80000012
    // when no device can be opened, the address and gateway errors of the route build, and
    // tun_mac_setup when a step of the add list failed. On every failure what was set up is
    // taken down again and the device is closed.
    int establish(const TunBuilderCapture& settings, TunBuilderSetup::Config* config, std::ostream& log) override;
    // Runs the armed remove list once.
    void destroy(std::ostream& log) override;

    // Opens the device "utun<unit>"; its descriptor, or -1 when the name is taken (logged).
    // Throws utun_error when the device cannot be opened for another reason. `offload`, when
    // given: in, whether to ask for offloads; out, whether the device has them.
    static int openUtunUnit(std::string& name, unsigned unit, bool* offload = nullptr);

    // Fills both lists from the settings for the device `iface`: see TunMacSetupRoutes.cpp.
    void tunConfig(const std::string& iface, const TunBuilderCapture& settings, ActionList& add, ActionList& remove,
                   std::ostream& log);
    // One route as a change for the add list and its undo for the remove list; a route in its place
    // is kept and left alone (RouteActions.h). `journal`: where a route that outlives the process
    // is written down before it is added; null for none.
    static void addDelRoute(const std::string& address, unsigned prefixLength, const std::string& gateway,
                            const std::string& iface, unsigned flags, ActionList& add, ActionList& remove,
                            platform::ChangeJournal* journal = nullptr);
    // The route's addition and its deletion twin. Throws when the address or the gateway is no
    // address of the family, the prefix is too long or the interface name unsafe.
    static std::pair<ActionPtr, ActionPtr> addRouteActions(const std::string& address, unsigned prefixLength,
                                                           const std::string& gateway, const std::string& iface,
                                                           unsigned flags, platform::ChangeJournal* journal = nullptr);

private:
    std::shared_ptr<platform::ConfigStore> m_store;
    SystemResolverSettings m_resolver;
    ActionListPtr m_removeActions;
};

} // namespace kvproxy::TunMac
