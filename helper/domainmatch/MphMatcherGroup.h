// Full and domain patterns in a two-level perfect hash table (hash, displace and compress):
// a query does one rolling-hash step per byte and one table lookup per '.' plus one for the whole
// name, whatever the number of patterns. Patterns are lowered when added; queries are not.
#pragma once

#include "domainmatch/DomainMatcher.h"
#include "domainmatch/FullMatcher.h"
#include "domainmatch/IMatcherGroup.h"
#include "domainmatch/StringKeyMap.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Router {

class MphMatcherGroup final : public IMatcherGroup {
public:
    MphMatcherGroup();
    ~MphMatcherGroup() override;
    MphMatcherGroup(const MphMatcherGroup&) = delete;
    MphMatcherGroup& operator=(const MphMatcherGroup&) = delete;

    void AddFullMatcher(const FullMatcher& matcher, uint32_t id);
    // Adds p and ".p", both under the id.
    void AddDomainMatcher(const DomainMatcher& matcher, uint32_t id);
    // Places the rules into the tables. Called once, after the last Add.
    bool Build();

    // IMatcherGroup
    IdList Match(std::string_view input) const override;
    bool MatchAny(std::string_view input) const override;

    // Rule index of the text (0: none); hash is SuffixHash of the text.
    uint32_t Lookup(uint32_t hash, std::string_view text) const;

    // Rolling hash read from the last byte to the first: h = h * 16777619 + (signed byte).
    static uint32_t SuffixHash(uint32_t start, std::string_view text);
    // MurmurHash3 x86 32-bit.
    static uint32_t SeededHash(uint32_t seed, std::string_view text);
    static uint32_t NextPowerOfTwo(uint32_t count);

private:
    struct PendingRule;

    uint32_t AddRule(uint32_t startHash, std::string_view suffix, std::string_view pattern, MatcherType kind,
                     uint32_t id);
    bool PlaceBuckets(const std::vector<std::vector<uint32_t>>& buckets);

    std::vector<std::string> m_ruleTexts;
    std::vector<IdList> m_ruleValues;
    std::vector<uint32_t> m_seedTable;
    uint32_t m_seedMask = 0;
    std::vector<uint32_t> m_slotTable;
    uint32_t m_slotMask = 0;
    StringKeyMap<std::unique_ptr<PendingRule>> m_pendingRules;
    // Used instead of the tables when no seeds could be found within the build's work bound
    // (rule texts chosen to collide): same answers, one ordinary hash lookup each.
    StringKeyMap<uint32_t> m_fallback;
    bool m_useFallback = false;
    bool m_built = false;
};

} // namespace Router
