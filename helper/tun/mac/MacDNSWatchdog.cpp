// The DNS set and reset steps of the tun set-up.
#include "tun/mac/MacDNSWatchdog.h"

namespace kvproxy {

MacDNSWatchdog::MacDNSWatchdog(std::shared_ptr<platform::ConfigStore> store, SystemResolverSettings resolver)
    : m_dns(makeRc<MacDNS>(std::move(store), "proxyConnect", std::move(resolver)))
{
}

bool MacDNSWatchdog::setdns(const RCPtr<MacDNS::Config>& config, unsigned flags)
{
    bool changed = false;
    if (config) {
        m_config = config;
        // An exception from here or from resetdns leaves the method before the flush and the
        // notification.
        changed = m_dns->setdns(*config);
    } else {
        m_config.reset();
        changed = m_dns->resetdns();
    }
    // The flag decides only about the flush and the notification: with flags 0 a change is made
    // and returned as true, but not announced.
    if (changed && (flags & FLUSH_RECONFIG)) {
        m_dns->flushCache();
        DSDict::notify_network_change(m_dns->store());
        return true;
    }
    return changed;
}

bool MacDNSWatchdog::DNSAction::run(std::ostream& out)
{
    out << describe() << std::endl;
    // An action without an owner only writes its line and succeeds.
    if (!m_owner) {
        return true;
    }
    try {
        // The result is dropped on purpose, since "nothing changed" is a success too. Exceptions
        // other than dns_not_applied pass on to whoever runs the action.
        m_owner->setdns(m_config, m_flags);
    } catch (const MacDNS::dns_not_applied& error) {
        out << "Error: " << error.what() << std::endl;
        return false;
    }
    return true;
}

std::string MacDNSWatchdog::DNSAction::describe() const
{
    std::string text = "MacDNSAction: FLAGS=";
    if (m_flags & FLUSH_RECONFIG) {
        text += "F";
    }
    if (m_config) {
        text += " " + m_config->describe();
    }
    return text;
}

} // namespace kvproxy
