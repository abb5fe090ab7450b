// The addresses of the HTTP-filter domains: the configured domains and the IPv4 addresses that
// DNS answers gave for them. Domains match without regard to case, one trailing dot ignored. Engine
// thread only; no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace kvproxy {

class DnsManager;

class DomainsHttpIntercept {
public:
    DomainsHttpIntercept();

    using Domains = std::unordered_set<std::string>;

    // Keeps the DNS manager (releasing any earlier one), then loads the domains.
    void init(std::shared_ptr<DnsManager> dnsManager, const Domains& domains);
    // Replaces the domain set by the configuration's HTTP-filter domains; the addresses stay.
    void config(const Domains& domains);
    // Empties both sets and releases the DNS manager.
    void clear();
    // Records the addresses (network byte order) of a configured domain; other domains are ignored.
    void addDomainIp(const std::string& domain, const std::vector<uint32_t>& networkOrderAddresses);

    bool containsIp(uint32_t hostOrderAddress) const { return m_ips.count(hostOrderAddress) != 0; }
    size_t ipCount() const { return m_ips.size(); }
    size_t domainCount() const { return m_domains.size(); }

private:
    std::unordered_set<uint32_t> m_ips;
    std::unordered_set<std::string> m_domains;
    std::shared_ptr<DnsManager> m_dnsManager;
};

} // namespace kvproxy
