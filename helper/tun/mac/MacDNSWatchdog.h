// The DNS step of the tun set-up: one watchdog per set-up owns the DNS settings object and the
// configuration in force; its two actions apply the settings (add list) and reset them (remove
// list). After a change it flushes the resolver cache and announces the network change.
#pragma once

#include <memory>
#include <string>

#include "tun/Action.h"
#include "tun/mac/MacDNS.h"

namespace kvproxy {

class MacDNSWatchdog : public RC<thread_unsafe_refcount> {
public:
    enum Flags : unsigned { FLUSH_RECONFIG = 4 };

    // The DNS settings object works under the session name "proxyConnect".
    explicit MacDNSWatchdog(std::shared_ptr<platform::ConfigStore> store,
                            SystemResolverSettings resolver = SystemResolverSettings());

    // Applies `config`, or resets the settings when it is null; true when the store changed.
    // Throws MacDNS::dns_not_applied when a change could not be made.
    bool setdns(const RCPtr<MacDNS::Config>& config, unsigned flags);

    class DNSAction : public Action {
    public:
        DNSAction(RCPtr<MacDNSWatchdog> owner, RCPtr<MacDNS::Config> config, unsigned flags)
            : m_owner(std::move(owner)), m_config(std::move(config)), m_flags(flags)
        {
        }

        // Action
        // Writes the description first, so the line is in the log even when applying fails.
        // False when a DNS setting could not be made (or taken back): the set-up fails rather
        // than report a tunnel whose names go elsewhere. Nothing to change (or no primary
        // service) is no failure; an error thrown by the flush or the notification is one.
        bool run(std::ostream& out) override;
        // "MacDNSAction: FLAGS=F RD=1 SO=5000 DNS=10.8.0.1 DOM= ADS=", or without the config part.
        std::string describe() const override;

    private:
        RCPtr<MacDNSWatchdog> m_owner;
        RCPtr<MacDNS::Config> m_config;
        unsigned m_flags;
    };

private:
    RCPtr<MacDNS::Config> m_config;
    RCPtr<MacDNS> m_dns;
};

} // namespace kvproxy
