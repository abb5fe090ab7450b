// Hosts overrides: the divert document's "dnsCache" list (and reported hosts entries) name local
// addresses at which a game reaches a domain. A resolver thread of this object resolves each such
// domain once through the system resolver; the last IPv4 address found becomes the domain's
// tunnel address, and flows to the local addresses are redirected to it.
//
// Threads: the maps belong to the engine thread (init, the lookups, stop, onHostsChanged and the
// applied resolutions run there, without a lock). The resolver thread only takes domains from the
// queue, resolves them and posts each result to the engine's event loop; a host monitor reporting
// from a thread of its own posts its entries the same way.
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

// Only held by pointer here; packetFilter.h includes this header and keeps Asio out of its
// includers.
namespace boost::asio {
class io_context;
} // namespace boost::asio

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

    struct Settings {
        bool hostMonitor = true; // the game profile's "enableHostMonitor"
        Resolver resolver;       // the system resolver when empty
        // The resolver thread's pause before each pass over the queue.
        std::chrono::milliseconds wakeInterval{1000};
    };

    // `loop` is the engine's event loop, where resolutions and reported hosts entries are
    // applied. Without one (a packet filter made without a loop in tests) nothing resolved is
    // ever applied.
    DomainsModify(std::shared_ptr<boost::asio::io_context> loop, Settings settings);
    // Stops and joins the resolver thread when stop has not run.
    ~DomainsModify() override;
    DomainsModify(const DomainsModify&) = delete;
    DomainsModify& operator=(const DomainsModify&) = delete;

    // ---- Engine thread
    std::string lookUpByLocalIp(const std::string& localIp) override;
    std::string lookUpByIp(const std::string& tunnelIp) override;
    // Called once, right after construction, on an object held by a std::shared_ptr. Throws the
    // std::system_error of std::thread when the resolver thread cannot be made.
    void init(DomainActionLookup lookup, const JsonValue& divertDocument) override;
    // Ends the resolver thread (waking it at once), empties the overrides and the queue; results
    // still on their way to the engine thread are dropped when they arrive.
    void stop() override;
    // Applies a host monitor's entries (local address -> domain).
    void onHostsChanged(std::map<std::string, std::string>& entries);
    bool hostMonitorStarted() const;

    // ---- Any thread
    // The callback a host monitor gets: it posts a copy of the entries to onHostsChanged on the
    // engine thread. It holds this object weakly: a report after the object is gone is dropped.
    HostMonitorBase::Callback hostsChangedPoster();

private:
    void startHostMonitor();
    void applyDnsCache(const JsonValue& divertDocument);
    // Resolver thread.
    void resolverLoop(const std::weak_ptr<DomainsModify>& self);
    void resolveDomain(const std::string& domain, const std::weak_ptr<DomainsModify>& self);
    // Engine thread: records the tunnel address of a resolved domain.
    void applyResolution(const std::string& domain, const std::string& tunnel);
    void joinResolver();

    std::map<std::string, std::set<std::string>> m_dnsCache;
    std::map<std::string, std::string> m_localToTunnel;
    std::shared_ptr<HostMonitorBase> m_hostMonitor;
    std::map<std::string, std::string> m_hostEntries;
    std::map<std::string, std::string> m_tunnelToDomain;
    DomainActionLookup m_lookup;

    const std::shared_ptr<boost::asio::io_context> m_loop;
    const bool m_hostMonitorEnabled;
    const Resolver m_resolver;
    const std::chrono::milliseconds m_wakeInterval;
    std::atomic<bool> m_stopped{false};
    // The resolver thread's wait between passes; stop wakes it at once.
    std::mutex m_waitMutex;
    std::condition_variable m_wake;
    std::thread m_resolverThread;
    ResolveQueue m_resolveQueue;
};

} // namespace kvproxy
