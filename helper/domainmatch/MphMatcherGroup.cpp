// Perfect-hash group of full and domain patterns. Each domain pattern p becomes the rules "p" and
// ".p"; a query looks up the whole name and every suffix that starts at a '.', using a rolling
// hash computed once from the right to pick the bucket and a seeded hash to pick the slot.
#include "domainmatch/MphMatcherGroup.h"

#include "domainmatch/IdLists.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace Router {

struct MphMatcherGroup::PendingRule {
    uint32_t ruleIndex = 0;
    uint32_t suffixHash = 0;
    IdList fullIds;
    IdList domainIds;
};

namespace {

constexpr uint32_t kPrime = 16777619u;

uint32_t rotl32(uint32_t x, int r)
{
    return (x << r) | (x >> (32 - r));
}

std::string lowered(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

uint32_t step(uint32_t h, char byte)
{
    // The byte is taken as a signed 8-bit value, widened: 0xE9 adds 0xFFFFFFE9.
    return h * kPrime + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(byte)));
}

} // namespace

MphMatcherGroup::MphMatcherGroup() : m_ruleTexts(1), m_ruleValues(1)
{
    m_pendingRules.max_load_factor(1.0f);
}

MphMatcherGroup::~MphMatcherGroup() = default;

uint32_t MphMatcherGroup::SuffixHash(uint32_t start, std::string_view text)
{
    uint32_t h = start;
    for (size_t i = text.size(); i-- > 0;) {
        h = step(h, text[i]);
    }
    return h;
}

uint32_t MphMatcherGroup::SeededHash(uint32_t seed, std::string_view text)
{
    constexpr uint32_t c1 = 0xcc9e2d51u;
    constexpr uint32_t c2 = 0x1b873593u;
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const size_t len = text.size();
    const size_t blocks = len / 4;
    uint32_t h1 = seed;
    for (size_t i = 0; i < blocks; ++i) {
        const unsigned char* b = data + i * 4;
        uint32_t k1 = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                      (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
        k1 *= c1;
        k1 = rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
        h1 = rotl32(h1, 13);
        h1 = h1 * 5 + 0xe6546b64u;
    }
    const unsigned char* tail = data + blocks * 4;
    uint32_t k1 = 0;
    switch (len & 3) {
    case 3:
        k1 ^= static_cast<uint32_t>(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        k1 ^= static_cast<uint32_t>(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        k1 ^= tail[0];
        k1 *= c1;
        k1 = rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
        break;
    default:
        break;
    }
    h1 ^= static_cast<uint32_t>(len);
    h1 ^= h1 >> 16;
    h1 *= 0x85ebca6bu;
    h1 ^= h1 >> 13;
    h1 *= 0xc2b2ae35u;
    h1 ^= h1 >> 16;
    return h1;
}

uint32_t MphMatcherGroup::NextPowerOfTwo(uint32_t count)
{
    uint32_t n = 1;
    while (n < count && n < 0x80000000u) {
        n <<= 1;
    }
    return n;
}

uint32_t MphMatcherGroup::AddRule(uint32_t startHash, std::string_view suffix, std::string_view pattern,
                                  MatcherType kind, uint32_t id)
{
    std::string text;
    text.reserve(pattern.size() + suffix.size());
    text.append(pattern).append(suffix);
    auto& rule = m_pendingRules[text];
    if (!rule) {
        rule = std::make_unique<PendingRule>();
        rule->ruleIndex = static_cast<uint32_t>(m_ruleTexts.size());
        rule->suffixHash = SuffixHash(startHash, pattern);
        m_ruleTexts.push_back(std::move(text));
        m_ruleValues.emplace_back();
    }
    (kind == MatcherType::Full ? rule->fullIds : rule->domainIds).push_back(id);
    return rule->suffixHash;
}

void MphMatcherGroup::AddFullMatcher(const FullMatcher& matcher, uint32_t id)
{
    AddRule(0, {}, lowered(matcher.Pattern()), MatcherType::Full, id);
}

void MphMatcherGroup::AddDomainMatcher(const DomainMatcher& matcher, uint32_t id)
{
    const std::string pattern = lowered(matcher.Pattern());
    const uint32_t hash = AddRule(0, {}, pattern, MatcherType::Domain, id);
    AddRule(hash, pattern, ".", MatcherType::Domain, id);
}

bool MphMatcherGroup::Build()
{
    if (m_built) {
        return true; // the pending rules are gone; the tables stay as built
    }
    m_built = true;
    const auto n = static_cast<uint32_t>(m_pendingRules.size());
    m_seedTable.assign(NextPowerOfTwo(n / 4), 0);
    m_slotTable.assign(NextPowerOfTwo(n), 0);
    m_seedMask = static_cast<uint32_t>(m_seedTable.size() - 1);
    m_slotMask = static_cast<uint32_t>(m_slotTable.size() - 1);

    std::vector<std::vector<uint32_t>> buckets(m_seedTable.size());
    for (uint32_t r = 1; r < m_ruleTexts.size(); ++r) {
        PendingRule& rule = *m_pendingRules.find(m_ruleTexts[r])->second;
        buckets[rule.suffixHash & m_seedMask].push_back(r);
        IdList& values = m_ruleValues[r];
        values = std::move(rule.fullIds);
        values.insert(values.end(), rule.domainIds.begin(), rule.domainIds.end());
    }
    m_pendingRules.clear();

    if (!PlaceBuckets(buckets)) {
        // The rule texts defeat the table (only texts chosen to collide do): answer through an
        // ordinary map instead of searching for seeds without end.
        m_useFallback = true;
        m_fallback.reserve(m_ruleTexts.size());
        for (uint32_t r = 1; r < m_ruleTexts.size(); ++r) {
            m_fallback.emplace(m_ruleTexts[r], r);
        }
        std::fill(m_seedTable.begin(), m_seedTable.end(), 0);
        std::fill(m_slotTable.begin(), m_slotTable.end(), 0);
    }
    return true;
}

bool MphMatcherGroup::PlaceBuckets(const std::vector<std::vector<uint32_t>>& buckets)
{
    std::vector<uint32_t> order(buckets.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&buckets](uint32_t a, uint32_t b) { return buckets[a].size() > buckets[b].size(); });

    // Work bound on seeded hashes: ordinary rule sets need a small multiple of the slot count
    // (the last single-rule buckets search for the few free slots).
    const uint64_t budget = std::max<uint64_t>(uint64_t{1} << 22, uint64_t{64} * m_slotTable.size());
    uint64_t work = 0;
    std::vector<uint8_t> occupied(m_slotTable.size(), 0);
    std::vector<uint32_t> placed;
    for (const uint32_t b : order) {
        const std::vector<uint32_t>& rules = buckets[b];
        if (rules.empty()) {
            break; // sorted by size: the rest are empty too and keep seed 0
        }
        for (uint32_t seed = 0;; ++seed) {
            placed.clear();
            bool fits = true;
            for (const uint32_t r : rules) {
                ++work;
                const uint32_t slot = SeededHash(seed, m_ruleTexts[r]) & m_slotMask;
                if (occupied[slot] != 0) {
                    fits = false;
                    break;
                }
                occupied[slot] = 1;
                m_slotTable[slot] = r;
                placed.push_back(slot);
            }
            if (fits) {
                m_seedTable[b] = seed;
                break;
            }
            for (const uint32_t slot : placed) {
                occupied[slot] = 0;
                m_slotTable[slot] = 0;
            }
            if (work > budget) {
                return false;
            }
        }
    }
    return true;
}

uint32_t MphMatcherGroup::Lookup(uint32_t hash, std::string_view text) const
{
    if (m_useFallback) {
        const auto it = m_fallback.find(text);
        return it == m_fallback.end() ? 0 : it->second;
    }
    if (m_slotTable.empty()) {
        return 0; // not built
    }
    const uint32_t seed = m_seedTable[hash & m_seedMask];
    const uint32_t r = m_slotTable[SeededHash(seed, text) & m_slotMask];
    return m_ruleTexts[r] == text ? r : 0;
}

IdList MphMatcherGroup::Match(std::string_view input) const
{
    IdLists found;
    found.reserve(5);
    uint32_t h = 0;
    for (size_t i = input.size(); i-- > 0;) {
        h = step(h, input[i]);
        if (input[i] == '.') {
            if (const uint32_t r = Lookup(h, input.substr(i)); r != 0) {
                found.push_back(&m_ruleValues[r]);
            }
        }
    }
    if (const uint32_t r = Lookup(h, input); r != 0) {
        found.push_back(&m_ruleValues[r]);
    }
    return ConcatIdListsReversed(found);
}

bool MphMatcherGroup::MatchAny(std::string_view input) const
{
    uint32_t h = 0;
    for (size_t i = input.size(); i-- > 0;) {
        h = step(h, input[i]);
        if (input[i] == '.' && Lookup(h, input.substr(i)) != 0) {
            return true;
        }
    }
    return Lookup(h, input) != 0;
}

} // namespace Router
