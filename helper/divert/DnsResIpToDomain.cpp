/*
 * Keeps one map from address to domain behind engine-thread assertions; getDomain returns a copy,
 * so the caller's text does not depend on the map afterwards.
 */
#include "divert/DnsResIpToDomain.h"

#include <utility>

#include "common/EngineThread.h"

namespace kvproxy {

void DnsResIpToDomain::addDomain(uint32_t address, std::string&& domain)
{
    assertEngineThread();
    m_domains.try_emplace(address, std::move(domain));
}

std::string DnsResIpToDomain::getDomain(uint32_t address)
{
    assertEngineThread();
    auto it = m_domains.find(address);
    return it == m_domains.end() ? std::string() : it->second;
}

size_t DnsResIpToDomain::size()
{
    assertEngineThread();
    return m_domains.size();
}

} // namespace kvproxy
