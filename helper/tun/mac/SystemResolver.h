// The machine's resolver services as the tun layer's DNS settings reach them on Linux, where the C
// library reads the resolver file afresh by itself and caches nothing: systemd-resolved, where it
// runs, keeps a cache and takes per-link DNS servers and routing domains (the Linux form of split
// DNS); nscd, where it runs, caches host names. systemd-resolved is reached over the system bus
// with busctl (part of systemd), nscd with its own program; both through the engine's command
// runner with argument vectors, each run waited for. Runs on the thread of the tun set-up's lists.
#pragma once

#include <string>
#include <vector>

namespace kvproxy {

struct SystemResolverSettings {
    std::string busctl = "/usr/bin/busctl";
    // The bus systemd-resolved is looked for on; empty: the system bus.
    std::string busAddress;
    std::string nscd = "/usr/sbin/nscd";
    // The socket a running nscd answers on.
    std::string nscdSocket = "/run/nscd/socket";
};

class SystemResolver {
public:
    explicit SystemResolver(SystemResolverSettings settings) : m_settings(std::move(settings)) {}

    // Whether systemd-resolved runs: its bus name has an owner.
    bool resolvedRuns() const;
    // Whether nscd runs: its socket takes a connection.
    bool nscdRuns() const;

    // Flushes the cache of each resolver service that runs; logs each command at info level, and
    // at debug level that none runs.
    void flushCaches() const;

    // Makes `servers` the DNS servers of the link `iface` and `domains` its routing-only domains,
    // and the link no default route for other names: only names under those domains are asked
    // there. False with `error` when a step failed.
    bool setLinkDns(const std::string& iface, const std::vector<std::string>& servers,
                    const std::vector<std::string>& domains, std::string& error) const;
    // Takes the link's DNS settings back. False with `error` when that failed.
    bool revertLink(const std::string& iface, std::string& error) const;

private:
    // busctl call on systemd-resolved's manager object; the exit status 0 or false with `error`.
    bool callManager(const std::vector<std::string>& method, std::string& error, std::string* output = nullptr) const;
    std::vector<std::string> busctl() const;

    SystemResolverSettings m_settings;
};

} // namespace kvproxy
