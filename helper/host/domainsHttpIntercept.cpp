/*
 * Gathers the addresses that DNS answers report for a configured set of domains. config loads the
 * names in normalised form, and addDomainIp tests each answer's name against them before storing
 * its addresses. The domains have to be loaded first: an answer for a name that is not in the set
 * yet is dropped and not looked at again.
 */
#include "host/domainsHttpIntercept.h"

#include <arpa/inet.h>

#include "common/AddressText.h"
#include "common/FarloLog.h"
#include "domainmatch/HostName.h"

namespace kvproxy {

DomainsHttpIntercept::DomainsHttpIntercept()
{
    m_ips.max_load_factor(1.0f);
    m_domains.max_load_factor(1.0f);
}

void DomainsHttpIntercept::init(std::shared_ptr<DnsManager> dnsManager, const Domains& domains)
{
    m_dnsManager = std::move(dnsManager);
    config(domains);
}

void DomainsHttpIntercept::config(const Domains& domains)
{
    // Kept in the one matching form of names: DNS names ignore case (RFC 4343).
    m_domains.clear();
    for (const std::string& domain : domains) {
        m_domains.insert(Router::NormalizeHostName(domain));
    }
    KV_LOG_INFO("config http intercept success!");
}

void DomainsHttpIntercept::clear()
{
    m_ips.clear();
    m_domains.clear();
    m_dnsManager.reset();
}

void DomainsHttpIntercept::addDomainIp(const std::string& domain, const std::vector<uint32_t>& networkOrderAddresses)
{
    if (m_domains.count(Router::NormalizeHostName(domain)) == 0) {
        return;
    }
    KV_LOG_DEBUG("add domain ip, domain:%s", domain.c_str());
    for (uint32_t address : networkOrderAddresses) {
        uint32_t hostOrder = ntohl(address);
        KV_LOG_DEBUG("add domain ip, ip:%u str:%s", hostOrder, ipv4ToString(hostOrder).c_str());
        m_ips.insert(hostOrder);
    }
}

} // namespace kvproxy
