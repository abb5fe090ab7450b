// Full and domain patterns in a two-level perfect hash table (hash, displace and compress):
// a query does one rolling-hash step per byte and one table lookup per '.' plus one for the whole
// name, whatever the number of patterns. Patterns are lowered when added; queries are not.
#pragma once

#include "domainmatch/DomainMatcher.h"
#include "domainmatch/FullMatcher.h"
#include "domainmatch/IMatcherGroup.h"
#include "domainmatch/TextTable.h"

#include <cstdint>
#include <span>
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

    // Room for this many patterns of this many bytes together, each taken as a domain pattern
    // (two texts, p and ".p"), the larger case.
    void Reserve(size_t patterns, size_t bytes);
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
    // An id of a rule that has more than one, kept in adding order until Build.
    struct ExtraId {
        uint32_t rule;
        uint32_t id;
        MatcherType kind;
    };
    // Per-rule flags.
    static constexpr uint8_t kManyIds = 1;   // the ids are in m_manyIds, not in m_ruleValue
    static constexpr uint8_t kFirstFull = 2; // while adding: the rule's first id is of a full pattern

    // Appends the pattern, lowered, to the text block.
    void AppendLowered(std::string_view pattern);
    // Takes the text appended from `begin` on as a rule of the kind for the id (a new rule or the
    // one with the same text). Gives the rule's SuffixHash: startHash continued over the first
    // `ownLength` bytes, startHash being the hash of the rest.
    uint32_t AddRule(uint32_t startHash, size_t begin, size_t ownLength, MatcherType kind, uint32_t id);
    std::span<const uint32_t> RuleValues(uint32_t rule) const
    {
        if ((m_ruleFlags[rule] & kManyIds) == 0) {
            return {&m_ruleValue[rule], 1};
        }
        const uint32_t list = m_ruleValue[rule];
        return {m_manyIds.data() + m_manyStart[list], m_manyStart[list + 1] - m_manyStart[list]};
    }
    void GatherManyIds();
    bool PlaceBuckets();

    // Rule texts, rule index = text number (0: no rule).
    TextTable m_texts;
    // Most rules have one id, kept in m_ruleValue itself. For a rule with kManyIds, m_ruleValue
    // names its list in m_manyIds: [m_manyStart[list], m_manyStart[list + 1]), full ids first.
    std::vector<uint32_t> m_ruleValue;
    std::vector<uint8_t> m_ruleFlags;
    std::vector<uint32_t> m_manyIds;
    std::vector<uint32_t> m_manyStart;
    std::vector<ExtraId> m_extraIds; // while adding
    std::vector<uint32_t> m_seedTable;
    uint32_t m_seedMask = 0;
    std::vector<uint32_t> m_slotTable;
    uint32_t m_slotMask = 0;
    // No seeds were found within the build's work bound (texts chosen to collide): rules are
    // found through the text table's own index instead, same answers.
    bool m_useTextIndex = false;
    bool m_built = false;
};

} // namespace Router
