/*
 * Redirects local addresses to the resolved address of the domain they stand for. init stores the
 * configured names and queues them; the resolver thread pops and resolves each one and posts the
 * result to the event loop, where applyResolution joins it by normalised name with the configured
 * and reported local addresses. Reported hosts entries arrive through the same loop and queue
 * further names. m_stopped both ends the thread and makes late results fall away.
 */
#include "host/domainsModify.h"

#include <exception>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <rapidjson/document.h>

#include "common/EngineThread.h"
#include "common/FarloLog.h"
#include "common/JsonValue.h"
#include "common/RouteTable.h"
#include "domainmatch/HostName.h"

namespace kvproxy {

DomainsModify::DomainsModify(std::shared_ptr<boost::asio::io_context> loop, Settings settings)
    : m_loop(std::move(loop)), m_hostMonitorEnabled(settings.hostMonitor),
      m_resolver(settings.resolver ? std::move(settings.resolver) : Resolver(&resolveIpv4)),
      m_wakeInterval(settings.wakeInterval)
{
}

DomainsModify::~DomainsModify()
{
    // The resolver thread works on this object without holding a reference: it must be gone
    // before the members are.
    joinResolver();
}

std::string DomainsModify::lookUpByLocalIp(const std::string& localIp)
{
    assertEngineThread();
    auto it = m_localToTunnel.find(localIp);
    return it == m_localToTunnel.end() ? std::string() : it->second;
}

std::string DomainsModify::lookUpByIp(const std::string& tunnelIp)
{
    assertEngineThread();
    auto it = m_tunnelToDomain.find(tunnelIp);
    return it == m_tunnelToDomain.end() ? std::string() : it->second;
}

void DomainsModify::init(DomainActionLookup lookup, const JsonValue& divertDocument)
{
    assertEngineThread();
    m_lookup = std::move(lookup);
    if (m_hostMonitorEnabled) {
        startHostMonitor();
    }
    applyDnsCache(divertDocument);
    // By this point a repeated init has already replaced m_lookup and queued the new list, which
    // the running thread takes in its next pass.
    if (m_resolverThread.joinable()) {
        KV_LOG_ERROR("domain modify resolver has already started.");
        return;
    }
    // joinResolver leaves the flag set, so it is reset before the thread starts; otherwise
    // resolverLoop would return at once.
    m_stopped = false;
    m_resolverThread = std::thread(&DomainsModify::resolverLoop, this, weak_from_this());
}

void DomainsModify::startHostMonitor()
{
    if (m_hostMonitor) {
        KV_LOG_ERROR("host monitor has already started.");
        return;
    }
    // Throws std::bad_weak_ptr for an object not held by a std::shared_ptr, before anything is
    // started.
    (void)shared_from_this();
    m_hostMonitor = std::make_shared<HostMonitorBase>();
    m_hostMonitor->start(hostsChangedPoster());
}

HostMonitorBase::Callback DomainsModify::hostsChangedPoster()
{
    std::weak_ptr<DomainsModify> self = weak_from_this();
    std::shared_ptr<boost::asio::io_context> loop = m_loop;
    // The callback shares ownership of the loop, so the loop outlives any monitor still holding
    // it. The inner lambda is mutable because onHostsChanged takes its map by non-const reference.
    return [self, loop](std::map<std::string, std::string>& entries) {
        if (!loop) {
            return;
        }
        boost::asio::post(*loop, [self, entries]() mutable {
            if (std::shared_ptr<DomainsModify> modify = self.lock()) {
                modify->onHostsChanged(entries);
            }
        });
    };
}

bool DomainsModify::hostMonitorStarted() const
{
    assertEngineThread();
    return m_hostMonitor != nullptr;
}

void DomainsModify::applyDnsCache(const JsonValue& document)
{
    const JsonValue* list = json::member(document, "dnsCache");
    if (!json::isArray(list) || list->Empty()) {
        return;
    }
    for (const JsonValue& element : list->GetArray()) {
        const JsonValue* domain = json::member(element, "domainName");
        const JsonValue* localIps = json::member(element, "localIp");
        if (!json::isString(domain) || !json::isArray(localIps)) {
            continue;
        }
        std::set<std::string> addresses;
        for (const JsonValue& item : localIps->GetArray()) {
            if (item.IsString()) {
                addresses.emplace(item.GetString(), item.GetStringLength());
            }
        }
        // The overrides and the hosts entries meet under one form of each name (RFC 4343).
        std::string name = Router::NormalizeHostName(std::string_view(domain->GetString(), domain->GetStringLength()));
        // A later element with the same name replaces the earlier address set instead of adding to
        // it, and the name is queued again.
        m_dnsCache[name] = std::move(addresses);
        KV_LOG_DEBUG("domain modify:%s", name.c_str());
        // With 100 names waiting, the next one stays in m_dnsCache but is not queued, so this call
        // brings its local addresses no tunnel.
        if (!m_resolveQueue.push(name)) {
            KV_LOG_WARN("domainModify dns out of size.");
        }
    }
}

void DomainsModify::resolverLoop(const std::weak_ptr<DomainsModify>& self)
{
    while (!m_stopped) {
        {
            std::unique_lock<std::mutex> lock(m_waitMutex);
            // push does not signal m_wake, so a new name can wait a whole interval, 1000 ms by
            // default; only joinResolver cuts the pause short.
            m_wake.wait_for(lock, m_wakeInterval, [this] { return m_stopped.load(); });
        }
        // The wait mutex is free again here, so joinResolver can set the flag during a lookup. The
        // test before each pop then ends the pass, and names still queued are left for stop to
        // clear.
        while (!m_stopped) {
            std::optional<std::string> domain = m_resolveQueue.pop();
            if (!domain) {
                break;
            }
            resolveDomain(*domain, self);
        }
    }
}

void DomainsModify::resolveDomain(const std::string& domain, const std::weak_ptr<DomainsModify>& self)
{
    try {
        std::vector<std::string> addresses = m_resolver(domain);
        KV_LOG_DEBUG("getHostsByName dns:%s, size:%d", domain.c_str(), static_cast<int>(addresses.size()));
        if (addresses.empty()) {
            KV_LOG_ERROR("resolve domain name failed, without resolved ip,dns:%s", domain.c_str());
            return;
        }
        if (!m_loop) {
            return;
        }
        boost::asio::post(*m_loop, [self, domain, tunnel = std::move(addresses.back())] {
            if (std::shared_ptr<DomainsModify> modify = self.lock()) {
                modify->applyResolution(domain, tunnel);
            }
        });
    } catch (const std::exception&) {
        // An exception that left the thread function would end the process through std::terminate.
        // The failed name is not queued again.
        KV_LOG_ERROR("resolve domain name failed, invailid ip");
    }
}

void DomainsModify::applyResolution(const std::string& domain, const std::string& tunnel)
{
    assertEngineThread();
    if (m_stopped) {
        return; // resolved before stop, arrived after it: the overrides are gone
    }
    try {
        m_tunnelToDomain[tunnel] = domain;
        auto cached = m_dnsCache.find(domain);
        if (cached != m_dnsCache.end()) {
            for (const std::string& local : cached->second) {
                if (!local.empty()) {
                    m_localToTunnel[local] = tunnel;
                }
                KV_LOG_DEBUG("local ip:%s to tunnel:%s", local.c_str(), tunnel.c_str());
            }
        }
        auto host = m_hostEntries.find(domain);
        // A hosts entry that already names the tunnel address needs no redirect; storing one would
        // map the address to itself.
        if (host != m_hostEntries.end() && host->second != tunnel) {
            if (!host->second.empty()) {
                m_localToTunnel[host->second] = tunnel;
            }
            KV_LOG_DEBUG("host local ip:%s to tunnel:%s", host->second.c_str(), tunnel.c_str());
        }
    } catch (const std::exception&) {
        KV_LOG_ERROR("resolve domain name failed, invailid ip");
    }
}

void DomainsModify::onHostsChanged(std::map<std::string, std::string>& entries)
{
    assertEngineThread();
    // The lookup is empty before init and after stop, so entries posted earlier but delivered
    // after stop neither refill the maps nor queue names.
    if (!m_lookup) {
        return;
    }
    for (const auto& [local, entryDomain] : entries) {
        const std::string domain = Router::NormalizeHostName(entryDomain);
        if (m_lookup(domain) == "local") {
            continue;
        }
        auto host = m_hostEntries.find(domain);
        if (host == m_hostEntries.end()) {
            m_hostEntries[domain] = local;
            if (!m_resolveQueue.push(domain)) {
                KV_LOG_WARN("host dns out of size.");
            }
        } else if (host->second != local) {
            auto tunnel = m_localToTunnel.find(host->second);
            if (tunnel != m_localToTunnel.end()) {
                m_localToTunnel[local] = tunnel->second;
                host->second = local;
            }
        }
    }
}

void DomainsModify::stop()
{
    assertEngineThread();
    m_dnsCache.clear();
    m_localToTunnel.clear();
    m_hostEntries.clear();
    if (m_hostMonitor) {
        m_hostMonitor->stop();
        m_hostMonitor.reset();
    }
    m_lookup = nullptr;
    joinResolver();
    // clear pops as the queue's consumer, so it must follow the join; earlier, the resolver thread
    // could be popping at the same time.
    m_resolveQueue.clear();
}

void DomainsModify::joinResolver()
{
    {
        // Set under the wait mutex so the thread cannot miss the wake between its check and its wait.
        std::lock_guard<std::mutex> lock(m_waitMutex);
        m_stopped = true;
    }
    m_wake.notify_all();
    // The join waits for a lookup in progress, so stop can block the engine thread that long.
    // After one join the thread is no longer joinable, which lets the destructor follow stop.
    if (m_resolverThread.joinable() && m_resolverThread.get_id() != std::this_thread::get_id()) {
        m_resolverThread.join();
    }
}

} // namespace kvproxy
