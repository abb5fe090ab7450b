// The system proxy step of the tun set-up: while the tunnel is up the primary network service's
// proxy entries in the configuration store name the tunnel's proxy auto-configuration URL, and
// their own values come back at teardown. On Linux the store is the helper's state folder and
// nothing else reads these entries: there is no system-wide proxy setting for the helper to
// change (each desktop session and program keeps its own), so the URL changes no program's
// proxy. Runs on the thread of the tun set-up's action lists.
#pragma once

#include <memory>
#include <string>

#include "common/Exception.h"
#include "tun/Action.h"
#include "tun/mac/DSDict.h"

namespace kvproxy {

class ProxySettings : public RC<thread_unsafe_refcount> {
public:
    ProxySettings(std::string sessionName, std::string autoConfigUrl)
        : m_sessionName(std::move(sessionName)), m_autoConfigUrl(std::move(autoConfigUrl))
    {
    }
    virtual ~ProxySettings() = default;

    // Applies the URL, or with `remove` restores the recorded originals. May throw.
    virtual void set_proxy(bool remove) = 0;

    const std::string& auto_config_url() const { return m_autoConfigUrl; }

    class ProxyAction : public Action {
    public:
        ProxyAction(RCPtr<ProxySettings> owner, bool remove) : m_owner(std::move(owner)), m_remove(remove) {}

        // Action
        bool run(std::ostream& out) override;
        // "ProxyAction: auto config: <url>", or empty without an owner or URL.
        std::string describe() const override;

    private:
        RCPtr<ProxySettings> m_owner;
        bool m_remove;
    };

protected:
    std::string m_sessionName;
    std::string m_autoConfigUrl;
};

class MacProxySettings : public ProxySettings {
public:
    KV_DEFINE_EXCEPTION(macproxy_error);

    MacProxySettings(std::shared_ptr<platform::ConfigStore> store, std::string sessionName, std::string autoConfigUrl);

    // Throws macproxy_error "no primary service" when no primary service is known.
    void set_proxy(bool remove) override;

private:
    std::shared_ptr<platform::ConfigStore> m_store;
};

} // namespace kvproxy
