// Hosts overrides: the divert document's "dnsCache" list (and reported hosts entries) name local
// addresses at which a game reaches a domain. A resolver thread of this object resolves each such
// domain once through the system resolver; the last IPv4 address found becomes the domain's
// tunnel address, and flows to the local addresses are redirected to it.
//
// Threads: init, the lookups and stop run on the engine thread; the resolver thread and a
// reporting host monitor's thread write the maps. Every map access holds m_mapMutex.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/JsonValue.h"
#include "host/HostMonitorBase.h"
#include "host/ResolveQueue.h"

namespace kvproxy {

// The request-side DNS action of a domain (the packet filter's DNS manager answers it).
using DomainActionLookup = std::function<std::string(const std::string& domain)>;

class DomainsModifyBase {
public:
    virtual ~DomainsModifyBase() = default;
    virtual std::string lookUpByLocalIp(const std::string& localIp) = 0;
    virtual std::string lookUpByIp(const std::string& tunnelIp) = 0;
    virtual void init(DomainActionLookup lookup, const JsonValue& divertDocument) = 0;
    virtual void stop() = 0;
};

class DomainsModify : public DomainsModifyBase, public std::enable_shared_from_this<DomainsModify> {
public:
    // Dotted IPv4 texts of a name in the resolver's order; empty when it does not resolve.
    using Resolver = std::function<std::vector<std::string>(const std::string& name)>;

    // `resolver` defaults to the system resolver; `wakeInterval` is the resolver thread's pause
    // before each pass over the queue.
    explicit DomainsModify(Resolver resolver = nullptr,
                           std::chrono::milliseconds wakeInterval = std::chrono::milliseconds(1000));
    // Stops and joins the resolver thread when stop has not run.
    ~DomainsModify() override;
    DomainsModify(const DomainsModify&) = delete;
    DomainsModify& operator=(const DomainsModify&) = delete;

    std::string lookUpByLocalIp(const std::string& localIp) override;
    std::string lookUpByIp(const std::string& tunnelIp) override;
    // Called once, right after construction, on an object held by a std::shared_ptr. Throws the
    // std::system_error of std::thread when the resolver thread cannot be made.
    void init(DomainActionLookup lookup, const JsonValue& divertDocument) override;
    // Ends the resolver thread (waking it at once) and empties the overrides and the queue.
    void stop() override;
    // The host monitor's callback.
    void onHostsChanged(std::map<std::string, std::string>& entries);

    bool hostMonitorStarted() const;

private:
    void startHostMonitor();
    void applyDnsCache(const JsonValue& divertDocument);
    void resolverLoop();
    void resolveDomain(const std::string& domain);
    void joinResolver();

    std::map<std::string, std::set<std::string>> m_dnsCache;
    std::map<std::string, std::string> m_localToTunnel;
    std::shared_ptr<HostMonitorBase> m_hostMonitor;
    std::map<std::string, std::string> m_hostEntries;
    std::map<std::string, std::string> m_tunnelToDomain;
    DomainActionLookup m_lookup;
    mutable std::mutex m_mapMutex;

    Resolver m_resolver;
    std::chrono::milliseconds m_wakeInterval;
    std::atomic<bool> m_stopped{false};
    std::mutex m_waitMutex;
    std::condition_variable m_wake;
    std::thread m_resolverThread;
    ResolveQueue m_resolveQueue;
};

} // namespace kvproxy
