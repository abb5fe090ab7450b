#include "divert/DnsResIpToDomain.h"

#include <utility>

namespace kvproxy {

void DnsResIpToDomain::addDomain(uint32_t address, std::string&& domain)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_domains.try_emplace(address, std::move(domain));
}

std::string DnsResIpToDomain::getDomain(uint32_t address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_domains.find(address);
    return it == m_domains.end() ? std::string() : it->second;
}

size_t DnsResIpToDomain::size()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_domains.size();
}

} // namespace kvproxy
