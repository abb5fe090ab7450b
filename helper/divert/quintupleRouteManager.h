// Five-tuple divert rules of one game: the rules in force (most specific first), rules waiting for
// their destination domain to resolve, and a cache of answers already given. Engine thread only;
// no lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace kvproxy {

struct QuintupleRule {
    uint32_t srcIp = 0;    // host byte order; 0 matches any
    uint16_t srcPort = 0;  // 0 matches any
    uint32_t destIp = 0;   // host byte order; 0 matches any
    uint16_t destPort = 0; // 0 matches any
    uint8_t protocol = 0;  // always compared
    uint8_t specificity = 0;
    uint32_t exclusiveAction = 2; // 2: only while not exclusive; 3: only while exclusive; else always
    std::string action;
    uint8_t isGame = 0; // 1: game flows only; 2: non-game flows only; else all

    // The number of address and port values that are set.
    static uint8_t countSet(uint32_t srcIp, uint16_t srcPort, uint32_t destIp, uint16_t destPort);
    bool sameFiveValues(const QuintupleRule& other) const;
    bool sameRule(const QuintupleRule& other) const;
};

// The values of one flow that a lookup compares.
struct QuintupleFlow {
    uint32_t srcIp = 0;
    uint16_t srcPort = 0;
    uint32_t destIp = 0;
    uint16_t destPort = 0;
    uint8_t protocol = 0;
    bool gameFlow = false;
};

class QuintupleRouteManager {
public:
    // Most flows are answered from the cache (misses included); it is emptied when it reaches this
    // many entries so that a flood of distinct flows cannot grow it without end.
    static constexpr size_t kHitCacheLimit = 65536;

    // The action of the first rule that applies, or empty. `exclusiveNode` is the configuration's
    // exclusive-node switch at the time of the lookup.
    std::string lookUpRoute(const QuintupleFlow& flow, bool exclusiveNode);

    void addRoute(const QuintupleRule& rule);
    void addDomainRoute(const QuintupleRule& rule, const std::string& domain);
    // Every rule kept under this domain becomes a rule for `address` (host byte order). Domains
    // compare lower-cased with one trailing dot dropped.
    // A resolution that gives a rule already in force adds nothing.
    void resolveDomain(uint32_t address, const std::string& domain);
    // Removes every rule with the same five values.
    void removeRoute(const QuintupleRule& rule);
    void clear();

    size_t ruleCount() const;
    size_t cacheSize() const;

private:
    // The five values plus what else decides a rule's applicability, so a cached answer is only
    // reused for a flow that would get the same answer from the rules.
    using CacheKey = std::tuple<uint32_t, uint16_t, uint32_t, uint16_t, uint8_t, bool, bool>;

    void insertRule(const QuintupleRule& rule);
    void remember(const CacheKey& key, const std::string& action);
    const QuintupleRule* firstApplying(const QuintupleFlow& flow, bool exclusiveNode);
    void sortRules();

    std::vector<QuintupleRule> m_rules;
    std::map<CacheKey, std::string> m_hitCache;
    std::multimap<std::string, QuintupleRule> m_domainRules;
    // List positions by protocol, destination port and destination address (0: any), rebuilt on
    // the first lookup after the list changed.
    std::unordered_map<uint64_t, std::vector<uint32_t>> m_index;
    bool m_indexValid = false;
};

} // namespace kvproxy
