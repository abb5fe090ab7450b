// The machine's DNS settings while the tunnel is up. Full redirection replaces the name servers,
// search domain and search order of the primary network service (on Linux: the resolver file);
// split DNS publishes the tunnel's servers as a supplemental resolver for its match domains only,
// which on Linux are the per-link DNS servers and routing domains of the tun link in
// systemd-resolved, where it runs (without it, split DNS reaches nothing and says so in the log).
// The user's own settings are recorded in the store (DSDict) and come back at reset; the tun
// link's settings go with the link when the process is killed. Runs on the thread of the tun
// set-up's action lists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/Exception.h"
#include "common/RC.h"
#include "common/RCPtr.h"
#include "platform/store/ConfigStore.h"
#include "tun/client/TunBuilderCapture.h"
#include "tun/mac/DSDict.h"
#include "tun/mac/KernelRelease.h"
#include "tun/mac/SystemResolver.h"

namespace kvproxy {

class MacDNS : public RC<thread_unsafe_refcount> {
public:
    KV_DEFINE_EXCEPTION(macdns_error);
    // A DNS setting that was asked for and could not be made (or taken back).
    KV_DEFINE_EXCEPTION(dns_not_applied);

    struct Config : RC<thread_safe_refcount> {
        bool redirect_dns = false; // full redirection; split DNS otherwise
        int32_t search_order = 5000;
        platform::PropertyArray dns_servers;
        platform::PropertyArray search_domains;
        std::string adapter_domain_suffix;
        // The tun device: the link that split DNS gives its servers and domains to.
        std::string interface_name;

        // Full redirection when the tunnel takes the IPv4 default route, or when it brings DNS
        // servers without search domains.
        static RCPtr<Config> fromCapture(const TunBuilderCapture& settings);
        // "RD=1 SO=5000 DNS=10.8.0.1,10.8.0.2 DOM= ADS="
        std::string describe() const;
    };

    // Snapshot of the four dictionaries the settings touch.
    struct Info : RC<thread_unsafe_refcount> {
        // Throws macdns_error "no primary service" when neither the global state nor the
        // session's own record names the primary service.
        Info(const std::shared_ptr<platform::ConfigStore>& store, const std::string& sessionName);
        std::string describe() const;

        DSDict global_ipv4;
        DSDict service_info;
        DSDict service_dns;
        std::unique_ptr<DSDict> primary_dns;
    };

    MacDNS(std::shared_ptr<platform::ConfigStore> store, std::string sessionName,
           SystemResolverSettings resolver = SystemResolverSettings());

    // True when the store was changed, false when there was nothing to change (or no primary
    // service to change it for). Throws dns_not_applied when a change could not be made.
    bool setdns(const Config& config);
    bool resetdns();
    // Flushes the cache of the system's resolver services that run (SystemResolver).
    void flushCache();

    const std::string& session_name() const { return m_sessionName; }
    platform::ConfigStore& store() { return *m_store; }

private:
    void check_service_change(const Info& info);
    bool reset_service_dns(Info* info);
    // Split DNS's Linux form: the tun link's servers and routing domains; true when they were set.
    bool setSplitLink(const Config& config);
    // Takes the link's settings back; true when there were any.
    bool revertSplitLink();

    std::shared_ptr<platform::ConfigStore> m_store;
    std::string m_sessionName;
    KernelRelease m_release;
    RCPtr<Info> m_lastInfo;
    SystemResolver m_resolver;
    // The link split DNS was given to; empty: none.
    std::string m_splitLink;
};

} // namespace kvproxy
