// Applying and resetting the DNS settings in the configuration store.
#include "tun/mac/MacDNS.h"

#include "common/FarloLog.h"
#include "tun/mac/CFValues.h"

namespace kvproxy {

namespace {

// The session's own record, written by setdns, is the fallback: it still leads to the changed
// dictionary when the global state no longer names a primary service.
std::string primaryServiceId(const DSDict& globalIpv4, const DSDict& serviceInfo)
{
    std::string id = CF::string_value(&globalIpv4.original(), "PrimaryService");
    if (id.empty()) {
        id = CF::string_value(&serviceInfo.original(), "PrimaryService");
    }
    if (id.empty()) {
        throw MacDNS::macdns_error("no primary service");
    }
    return id;
}

} // namespace

RCPtr<MacDNS::Config> MacDNS::Config::fromCapture(const TunBuilderCapture& settings)
{
    RCPtr<Config> config = makeRc<Config>();
    config->redirect_dns =
        settings.m_rerouteGw.m_ipv4 || (!settings.m_dnsServers.empty() && settings.m_searchDomains.empty());
    config->dns_servers = CF::string_array(settings.m_dnsServers);
    config->search_domains = CF::string_array(settings.m_searchDomains);
    config->adapter_domain_suffix = settings.m_adapterDomainSuffix;
    // The interface name is not filled in here; split DNS needs the caller to set it before
    // setdns, as setSplitLink declines an empty one.
    return config;
}

std::string MacDNS::Config::describe() const
{
    return std::string("RD=") + (redirect_dns ? "1" : "0") + " SO=" + std::to_string(search_order) +
           " DNS=" + CF::join_strings(&dns_servers, ',') + " DOM=" + CF::join_strings(&search_domains, ',') +
           " ADS=" + adapter_domain_suffix;
}

// The key of primary_dns is worked out from global_ipv4 and service_info, so both must stay
// declared before it in the struct: members are initialised in declaration order.
MacDNS::Info::Info(const std::shared_ptr<platform::ConfigStore>& store, const std::string& sessionName)
    : global_ipv4(store, sessionName, "State:/Network/Global/IPv4"),
      service_info(store, sessionName, "State:/Network/Service/" + sessionName + "/Info"),
      service_dns(store, sessionName, "State:/Network/Service/" + sessionName + "/DNS"),
      primary_dns(std::make_unique<DSDict>(
          store, sessionName, "Setup:/Network/Service/" + primaryServiceId(global_ipv4, service_info) + "/DNS"))
{
}

std::string MacDNS::Info::describe() const
{
    return global_ipv4.describe() + service_info.describe() + service_dns.describe() + primary_dns->describe();
}

MacDNS::MacDNS(std::shared_ptr<platform::ConfigStore> store, std::string sessionName, SystemResolverSettings resolver)
    : m_store(std::move(store)), m_sessionName(std::move(sessionName)), m_release(KernelRelease::current()),
      m_resolver(std::move(resolver))
{
}

// Takes a fresh snapshot, settles a changed primary service, then edits either the primary
// service's dictionary (full redirection) or the session's own one (split DNS), and lastly records
// which service was changed.
bool MacDNS::setdns(const Config& config)
{
    bool changed = false;
    try {
        RCPtr<Info> info = makeRc<Info>(m_store, m_sessionName);
        check_service_change(*info);
        if (config.redirect_dns) {
            DSDict& dns = *info->primary_dns;
            dns.prepare_modified();
            // Without servers from the tunnel, the ServerAddresses entry is neither recorded nor
            // touched in this call.
            if (!config.dns_servers.empty()) {
                dns.save_original("ServerAddresses", true);
                dns.modified()["ServerAddresses"] = platform::PropertyValue(config.dns_servers);
            }
            // The search domains are taken out even when no suffix replaces them; the record made
            // here is what brings them back at reset.
            dns.save_original("SearchDomains", true);
            if (!config.adapter_domain_suffix.empty()) {
                dns.modified()["SearchDomains"] = platform::PropertyValue(
                    platform::PropertyArray{platform::PropertyValue(config.adapter_domain_suffix)});
            }
            dns.save_original("SearchOrder", true);
            CF::set_number(dns.modified(), "SearchOrder", config.search_order);
            // Applying the same configuration again rebuilds the same entries beside the records
            // already there, so the copy equals the snapshot and nothing is written.
            changed = dns.write_modified();
        } else {
            platform::PropertyDict& dns = info->service_dns.modified();
            // This dictionary belongs to the session, so it is rebuilt from nothing and no
            // originals are recorded. It stays empty unless there are both servers and match
            // domains, and an empty one makes the link's settings be reverted below.
            dns.clear();
            if (!config.dns_servers.empty() && !config.search_domains.empty()) {
                dns["ServerAddresses"] = platform::PropertyValue(config.dns_servers);
                dns["SupplementalMatchDomains"] = platform::PropertyValue(config.search_domains);
                CF::set_number(dns, "SupplementalMatchDomainsNoSearch", 1);
            }
            changed = info->service_dns.write_modified();
            // The store's entry is what macOS resolves by; Linux resolves by the tun link's
            // settings, which a new link lacks even when the entry was there already.
            const bool linked = dns.empty() ? revertSplitLink() : setSplitLink(config);
            // A link that was just set or reverted counts as a change even when the store's entry
            // was the same, so that the caller still flushes the caches.
            changed = linked || changed;
        }
        // Remembered before the early return, so check_service_change knows the service in use
        // even if this call wrote nothing.
        m_lastInfo = info;
        if (!changed) {
            return false;
        }
        // When the global state names no service, the id came from the session's own record, which
        // is then left as it is.
        const auto primary = info->global_ipv4.original().find("PrimaryService");
        if (primary != info->global_ipv4.original().end()) {
            platform::PropertyDict& record = info->service_info.modified();
            record = platform::PropertyDict{{"PrimaryService", primary->second}};
            info->service_info.write_modified();
        }
        KV_LOG_DEBUG("MacDNS: SETDNS %s:%s", m_release.describe().c_str(), info->describe().c_str());
        return true;
    } catch (const macdns_error& error) {
        KV_LOG_DEBUG("MacDNS: setdns exception: %s", error.what());
        // The missing primary service is found while the snapshot is built, before any write, so
        // this returns false.
        return changed;
    } catch (const dns_not_applied& error) {
        KV_LOG_ERROR("MacDNS: setdns failed: %s", error.what());
        throw;
    } catch (const std::exception& error) {
        KV_LOG_ERROR("MacDNS: setdns failed: %s", error.what());
        // Other standard exceptions are turned into dns_not_applied, the one type that
        // DNSAction::run reports as a failed step.
        throw dns_not_applied(error.what());
    }
}

// Undoes in a set order: the primary service's originals, the link, then the session's two
// dictionaries. The service_info record goes last, so an exception in an earlier step leaves it
// for another reset to find the primary service by.
bool MacDNS::resetdns()
{
    bool changed = false;
    try {
        RCPtr<Info> info = makeRc<Info>(m_store, m_sessionName);
        check_service_change(*info);
        changed = reset_service_dns(info.get());
        // The call stands to the left of || so that it runs even when the store has already
        // changed; the removals below are written the same way.
        changed = revertSplitLink() || changed;
        // An empty snapshot means there is nothing to remove. This fresh Info has no edits in
        // service_dns or service_info, which remove_from_store requires.
        if (!info->service_dns.original().empty()) {
            changed = info->service_dns.remove_from_store() || changed;
        }
        if (!info->service_info.original().empty()) {
            changed = info->service_info.remove_from_store() || changed;
        }
        if (changed) {
            KV_LOG_DEBUG("MacDNS: RESETDNS %s:%s", m_release.describe().c_str(), info->describe().c_str());
        }
        return changed;
    } catch (const macdns_error& error) {
        KV_LOG_ERROR("MacDNS: resetdns exception: %s", error.what());
        return changed;
    } catch (const dns_not_applied& error) {
        KV_LOG_ERROR("MacDNS: resetdns failed: %s", error.what());
        throw;
    } catch (const std::exception& error) {
        KV_LOG_ERROR("MacDNS: resetdns failed: %s", error.what());
        throw dns_not_applied(error.what());
    }
}

void MacDNS::flushCache()
{
    // The C library's resolver re-reads the resolver file when it changes and caches nothing; the
    // caches are those of the resolver services that run.
    KV_LOG_DEBUG("MacDNS: flushing the resolver caches (kernel %s)", m_release.describe().c_str());
    m_resolver.flushCaches();
}

bool MacDNS::setSplitLink(const Config& config)
{
    const std::vector<std::string> servers = CF::string_list(config.dns_servers);
    const std::vector<std::string> domains = CF::string_list(config.search_domains);
    if (config.interface_name.empty() || !m_resolver.resolvedRuns()) {
        KV_LOG_WARN("MacDNS: split DNS (servers %s for %s) needs systemd-resolved, which does not run here: those "
                    "names are resolved by the machine's own servers",
                    CF::join_strings(&config.dns_servers, ',').c_str(),
                    CF::join_strings(&config.search_domains, ',').c_str());
        // Only a warning and no exception: the set-up goes on without split DNS.
        return false;
    }
    // Split DNS is held by one link at a time, so a different device first takes the settings off
    // the old one.
    if (!m_splitLink.empty() && m_splitLink != config.interface_name) {
        revertSplitLink();
    }
    std::string error;
    // Noted before the attempt: if setLinkDns fails halfway, a later revertSplitLink still knows
    // which link to take back.
    m_splitLink = config.interface_name;
    if (!m_resolver.setLinkDns(config.interface_name, servers, domains, error)) {
        throw dns_not_applied("split DNS on " + config.interface_name + ": " + error);
    }
    return true;
}

bool MacDNS::revertSplitLink()
{
    if (m_splitLink.empty()) {
        return false;
    }
    std::string error;
    if (!m_resolver.revertLink(m_splitLink, error)) {
        // A failed revert is logged and not thrown, so resetdns goes on to remove the session's
        // dictionaries.
        KV_LOG_ERROR("MacDNS: taking split DNS back from %s: %s", m_splitLink.c_str(), error.c_str());
    }
    m_splitLink.clear();
    return true;
}

void MacDNS::check_service_change(const Info& info)
{
    // On the first call there is no earlier Info, and nothing is compared. Later, a move from
    // service A to service B shows as two different dictionary keys.
    if (m_lastInfo && m_lastInfo->primary_dns->key() != info.primary_dns->key()) {
        // The primary service changed since the last set: give the previous one its own
        // settings back, from a fresh read of its dictionary.
        DSDict previous(m_store, m_sessionName, m_lastInfo->primary_dns->key());
        // The remembered snapshot may predate the records that setdns wrote, so its restore would
        // find none; the new DSDict reads them from the store.
        previous.prepare_modified();
        previous.restore_originals();
        previous.write_modified();
        // Dropped only after the write: if that throws, the next call tries the old service again.
        m_lastInfo.reset();
    }
}

bool MacDNS::reset_service_dns(Info* info)
{
    if (info == nullptr) {
        return false;
    }
    info->primary_dns->prepare_modified();
    info->primary_dns->restore_originals();
    // Without any records the copy equals the snapshot, and the result is false.
    return info->primary_dns->write_modified();
}

} // namespace kvproxy
