#include "divert/quintupleRouteManager.h"

#include <algorithm>

#include "common/ClientConfigure.h"

namespace kvproxy {

uint8_t QuintupleRule::countSet(uint32_t srcIp, uint16_t srcPort, uint32_t destIp, uint16_t destPort)
{
    return static_cast<uint8_t>((srcIp != 0) + (srcPort != 0) + (destIp != 0) + (destPort != 0));
}

bool QuintupleRule::sameFiveValues(const QuintupleRule& other) const
{
    return protocol == other.protocol && srcIp == other.srcIp && srcPort == other.srcPort &&
           destIp == other.destIp && destPort == other.destPort;
}

bool QuintupleRule::sameRule(const QuintupleRule& other) const
{
    return sameFiveValues(other) && specificity == other.specificity && exclusiveAction == other.exclusiveAction &&
           action == other.action && isGame == other.isGame;
}

std::string QuintupleRouteManager::lookUpRoute(const QuintupleFlow& flow)
{
    return lookUpRoute(flow, Singleton<ClientConfigure>::instance()->m_isExclusiveNode);
}

std::string QuintupleRouteManager::lookUpRoute(const QuintupleFlow& flow, bool exclusiveNode)
{
    const CacheKey key{flow.srcIp, flow.srcPort, flow.destIp, flow.destPort, flow.protocol, flow.gameFlow,
                       exclusiveNode};
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto cached = m_hitCache.find(key);
    if (cached != m_hitCache.end()) {
        return cached->second;
    }
    for (const QuintupleRule& rule : m_rules) {
        if ((rule.exclusiveAction == 2 && exclusiveNode) || (rule.exclusiveAction == 3 && !exclusiveNode)) {
            continue;
        }
        if ((rule.isGame == 1 && !flow.gameFlow) || (rule.isGame == 2 && flow.gameFlow)) {
            continue;
        }
        if (rule.protocol != flow.protocol) {
            continue;
        }
        if ((rule.srcIp != 0 && rule.srcIp != flow.srcIp) || (rule.srcPort != 0 && rule.srcPort != flow.srcPort) ||
            (rule.destIp != 0 && rule.destIp != flow.destIp) ||
            (rule.destPort != 0 && rule.destPort != flow.destPort)) {
            continue;
        }
        rememberLocked(key, rule.action);
        return rule.action;
    }
    // A miss is remembered too: a flow that no rule takes would otherwise walk every rule again.
    rememberLocked(key, std::string());
    return std::string();
}

void QuintupleRouteManager::rememberLocked(const CacheKey& key, const std::string& action)
{
    if (m_hitCache.size() >= kHitCacheLimit) {
        m_hitCache.clear();
    }
    m_hitCache.emplace(key, action);
}

void QuintupleRouteManager::sortLocked()
{
    // Stable, so rules of equal specificity keep the order in which they were added.
    std::stable_sort(m_rules.begin(), m_rules.end(),
                     [](const QuintupleRule& a, const QuintupleRule& b) { return a.specificity > b.specificity; });
    m_hitCache.clear();
}

void QuintupleRouteManager::addRouteLocked(const QuintupleRule& rule)
{
    // The list stays sorted: the new rule goes behind every rule at least as specific, the place
    // a stable sort would give it, without sorting the whole list again.
    auto place = std::upper_bound(m_rules.begin(), m_rules.end(), rule.specificity,
                                  [](uint8_t specificity, const QuintupleRule& held) { return specificity > held.specificity; });
    m_rules.insert(place, rule);
    m_hitCache.clear();
}

void QuintupleRouteManager::addRoute(const QuintupleRule& rule)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    addRouteLocked(rule);
}

void QuintupleRouteManager::addDomainRoute(const QuintupleRule& rule, const std::string& domain)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_domainRules.emplace(domain, rule);
}

void QuintupleRouteManager::resolveDomain(uint32_t address, const std::string& domain)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto range = m_domainRules.equal_range(domain);
    for (auto it = range.first; it != range.second; ++it) {
        it->second.destIp = address;
        // Every DNS answer repeats the domain's addresses; a rule already in force for this address
        // is not added again, so the list grows with distinct addresses only.
        const QuintupleRule& resolved = it->second;
        bool present = std::any_of(m_rules.begin(), m_rules.end(),
                                   [&](const QuintupleRule& rule) { return rule.sameRule(resolved); });
        if (!present) {
            addRouteLocked(resolved);
        }
    }
}

void QuintupleRouteManager::removeRoute(const QuintupleRule& rule)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_rules.erase(std::remove_if(m_rules.begin(), m_rules.end(),
                                 [&](const QuintupleRule& held) { return held.sameFiveValues(rule); }),
                  m_rules.end());
    sortLocked();
}

void QuintupleRouteManager::clear()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_rules.clear();
    m_hitCache.clear();
    m_domainRules.clear();
}

size_t QuintupleRouteManager::ruleCount() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_rules.size();
}

size_t QuintupleRouteManager::cacheSize() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_hitCache.size();
}

} // namespace kvproxy
