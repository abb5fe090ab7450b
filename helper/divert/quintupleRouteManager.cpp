#include "divert/quintupleRouteManager.h"

#include <algorithm>
#include <array>

#include "common/EngineThread.h"
#include "domainmatch/HostName.h"

namespace kvproxy {

uint8_t QuintupleRule::countSet(uint32_t srcIp, uint16_t srcPort, uint32_t destIp, uint16_t destPort)
{
    return static_cast<uint8_t>((srcIp != 0) + (srcPort != 0) + (destIp != 0) + (destPort != 0));
}

bool QuintupleRule::sameFiveValues(const QuintupleRule& other) const
{
    return protocol == other.protocol && srcIp == other.srcIp && srcPort == other.srcPort && destIp == other.destIp &&
           destPort == other.destPort;
}

bool QuintupleRule::sameRule(const QuintupleRule& other) const
{
    return sameFiveValues(other) && specificity == other.specificity && exclusiveAction == other.exclusiveAction &&
           action == other.action && isGame == other.isGame;
}

std::string QuintupleRouteManager::lookUpRoute(const QuintupleFlow& flow, bool exclusiveNode)
{
    assertEngineThread();
    const CacheKey key{flow.srcIp,    flow.srcPort,  flow.destIp,  flow.destPort,
                       flow.protocol, flow.gameFlow, exclusiveNode};
    auto cached = m_hitCache.find(key);
    if (cached != m_hitCache.end()) {
        return cached->second;
    }
    if (const QuintupleRule* rule = firstApplying(flow, exclusiveNode)) {
        remember(key, rule->action);
        return rule->action;
    }
    // A miss is remembered too: a flow that no rule takes would otherwise walk every rule again.
    remember(key, std::string());
    return std::string();
}

namespace {

bool applies(const QuintupleRule& rule, const QuintupleFlow& flow, bool exclusiveNode)
{
    if ((rule.exclusiveAction == 2 && exclusiveNode) || (rule.exclusiveAction == 3 && !exclusiveNode)) {
        return false;
    }
    if ((rule.isGame == 1 && !flow.gameFlow) || (rule.isGame == 2 && flow.gameFlow)) {
        return false;
    }
    return rule.protocol == flow.protocol && (rule.srcIp == 0 || rule.srcIp == flow.srcIp) &&
           (rule.srcPort == 0 || rule.srcPort == flow.srcPort) && (rule.destIp == 0 || rule.destIp == flow.destIp) &&
           (rule.destPort == 0 || rule.destPort == flow.destPort);
}

uint64_t indexKey(uint8_t protocol, uint16_t destPort, uint32_t destIp)
{
    return (static_cast<uint64_t>(protocol) << 48) | (static_cast<uint64_t>(destPort) << 32) | destIp;
}

} // namespace

const QuintupleRule* QuintupleRouteManager::firstApplying(const QuintupleFlow& flow, bool exclusiveNode)
{
    if (!m_indexValid) {
        m_index.clear();
        for (uint32_t position = 0; position < m_rules.size(); ++position) {
            const QuintupleRule& rule = m_rules[position];
            m_index[indexKey(rule.protocol, rule.destPort, rule.destIp)].push_back(position);
        }
        m_indexValid = true;
    }
    // Only rules for the flow's protocol, for its destination port or any port and for its
    // destination address or any address can apply: at most four lists. Each holds list positions
    // in ascending order; walking them together visits the candidates in list order, so the first
    // rule that applies is the one a walk of the whole list would find.
    static const std::vector<uint32_t> kNone;
    auto find = [this](uint8_t protocol, uint16_t port, uint32_t address) -> const std::vector<uint32_t>* {
        auto it = m_index.find(indexKey(protocol, port, address));
        return it == m_index.end() ? &kNone : &it->second;
    };
    const bool port = flow.destPort != 0;
    const bool address = flow.destIp != 0;
    const std::array<const std::vector<uint32_t>*, 4> lists = {
        port && address ? find(flow.protocol, flow.destPort, flow.destIp) : &kNone,
        port ? find(flow.protocol, flow.destPort, 0) : &kNone,
        address ? find(flow.protocol, 0, flow.destIp) : &kNone,
        find(flow.protocol, 0, 0),
    };
    std::array<size_t, 4> next = {0, 0, 0, 0};
    for (;;) {
        size_t best = lists.size();
        for (size_t i = 0; i < lists.size(); ++i) {
            if (next[i] < lists[i]->size() &&
                (best == lists.size() || (*lists[i])[next[i]] < (*lists[best])[next[best]])) {
                best = i;
            }
        }
        if (best == lists.size()) {
            return nullptr;
        }
        const QuintupleRule& rule = m_rules[(*lists[best])[next[best]++]];
        if (applies(rule, flow, exclusiveNode)) {
            return &rule;
        }
    }
}

void QuintupleRouteManager::remember(const CacheKey& key, const std::string& action)
{
    if (m_hitCache.size() >= kHitCacheLimit) {
        m_hitCache.clear();
    }
    m_hitCache.emplace(key, action);
}

void QuintupleRouteManager::sortRules()
{
    // Stable, so rules of equal specificity keep the order in which they were added.
    std::stable_sort(m_rules.begin(), m_rules.end(),
                     [](const QuintupleRule& a, const QuintupleRule& b) { return a.specificity > b.specificity; });
    m_hitCache.clear();
    m_indexValid = false;
}

void QuintupleRouteManager::insertRule(const QuintupleRule& rule)
{
    // The list stays sorted: the new rule goes behind every rule at least as specific, the place
    // a stable sort would give it, without sorting the whole list again.
    auto place =
        std::upper_bound(m_rules.begin(), m_rules.end(), rule.specificity,
                         [](uint8_t specificity, const QuintupleRule& held) { return specificity > held.specificity; });
    const auto position = static_cast<uint32_t>(place - m_rules.begin());
    m_rules.insert(place, rule);
    m_hitCache.clear();
    if (m_indexValid) {
        // Keep the index instead of rebuilding it: positions behind the new rule move up by one.
        for (auto& [key, positions] : m_index) {
            for (uint32_t& held : positions) {
                held += held >= position ? 1 : 0;
            }
        }
        std::vector<uint32_t>& positions = m_index[indexKey(rule.protocol, rule.destPort, rule.destIp)];
        positions.insert(std::lower_bound(positions.begin(), positions.end(), position), position);
    }
}

void QuintupleRouteManager::addRoute(const QuintupleRule& rule)
{
    assertEngineThread();
    insertRule(rule);
}

void QuintupleRouteManager::addDomainRoute(const QuintupleRule& rule, const std::string& domain)
{
    assertEngineThread();
    m_domainRules.emplace(Router::NormalizeHostName(domain), rule);
}

void QuintupleRouteManager::resolveDomain(uint32_t address, const std::string& domain)
{
    assertEngineThread();
    auto range = m_domainRules.equal_range(Router::NormalizeHostName(domain));
    for (auto it = range.first; it != range.second; ++it) {
        it->second.destIp = address;
        // Every DNS answer repeats the domain's addresses; a rule already in force for this address
        // is not added again, so the list grows with distinct addresses only.
        const QuintupleRule& resolved = it->second;
        bool present = std::any_of(m_rules.begin(), m_rules.end(),
                                   [&](const QuintupleRule& rule) { return rule.sameRule(resolved); });
        if (!present) {
            insertRule(resolved);
        }
    }
}

void QuintupleRouteManager::removeRoute(const QuintupleRule& rule)
{
    assertEngineThread();
    m_rules.erase(std::remove_if(m_rules.begin(), m_rules.end(),
                                 [&](const QuintupleRule& held) { return held.sameFiveValues(rule); }),
                  m_rules.end());
    sortRules();
}

void QuintupleRouteManager::clear()
{
    assertEngineThread();
    m_rules.clear();
    m_hitCache.clear();
    m_indexValid = false;
    m_domainRules.clear();
}

size_t QuintupleRouteManager::ruleCount() const
{
    return m_rules.size();
}

size_t QuintupleRouteManager::cacheSize() const
{
    return m_hitCache.size();
}

} // namespace kvproxy
