// Proxy auto-configuration in the configuration store.
#include "tun/mac/ProxySettings.h"

#include "common/FarloLog.h"
#include "tun/mac/CFValues.h"

namespace kvproxy {

// Prints the description before acting, so the log names the step even when set_proxy throws. The
// result is true whatever happens to the store; a failure shows only as an exception passing
// through.
bool ProxySettings::ProxyAction::run(std::ostream& out)
{
    out << describe() << std::endl;
    if (m_owner) {
        m_owner->set_proxy(m_remove);
    }
    return true;
}

std::string ProxySettings::ProxyAction::describe() const
{
    // With no owner or URL the text is empty, and run then logs a blank line.
    if (!m_owner || m_owner->auto_config_url().empty()) {
        return std::string();
    }
    return "ProxyAction: auto config: " + m_owner->auto_config_url();
}

MacProxySettings::MacProxySettings(std::shared_ptr<platform::ConfigStore> store, std::string sessionName,
                                   std::string autoConfigUrl)
    : ProxySettings(std::move(sessionName), std::move(autoConfigUrl)), m_store(std::move(store))
{
}

void MacProxySettings::set_proxy(bool remove)
{
    // Without a URL neither pass touches the store.
    if (m_autoConfigUrl.empty()) {
        return;
    }
    DSDict globalIpv4(m_store, m_sessionName, "State:/Network/Global/IPv4");
    DSDict serviceInfo(m_store, m_sessionName, "State:/Network/Service/" + m_sessionName + "/Info");
    // The global IPv4 state is asked first; the session's own Info entry is the fallback when that
    // names no service.
    std::string primary = CF::string_value(&globalIpv4.original(), "PrimaryService");
    if (primary.empty()) {
        primary = CF::string_value(&serviceInfo.original(), "PrimaryService");
    }
    if (primary.empty()) {
        throw macproxy_error("no primary service");
    }
    DSDict proxies(m_store, m_sessionName, "Setup:/Network/Service/" + primary + "/Proxies");
    proxies.prepare_modified();
    if (!remove) {
        // Each original is recorded before its key is overwritten, so that the remove pass has a
        // value to restore.
        proxies.save_original("ProxyAutoConfigEnable", true);
        CF::set_number(proxies.modified(), "ProxyAutoConfigEnable", 1);
        proxies.save_original("ProxyAutoConfigURLString", true);
        CF::set_text(proxies.modified(), "ProxyAutoConfigURLString", m_autoConfigUrl);
    } else {
        proxies.restore_originals();
    }
    proxies.write_modified();
    const std::string info = globalIpv4.describe() + serviceInfo.describe() + proxies.describe();
    KV_LOG_INFO("MacProxy: set_proxy %s", info.c_str());
}

} // namespace kvproxy
