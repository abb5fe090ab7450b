// Perfect-hash group of full and domain patterns. Each domain pattern p becomes the rules "p" and
// ".p"; a query looks up the whole name and every suffix that starts at a '.', using a rolling
// hash computed once from the right to pick the bucket and a seeded hash to pick the slot. Texts
// live in one block and a rule's single id beside its index (a 100,000-rule code would otherwise
// take two small allocations per rule), and Build works in place where it can: the memory a
// build first touches is most of its time on hosts with costly page faults.
#include "domainmatch/MphMatcherGroup.h"

#include "domainmatch/IdLists.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <utility>

namespace Router {

namespace {

constexpr uint32_t kPrime = 16777619u;

uint32_t rotl32(uint32_t x, int r)
{
    return (x << r) | (x >> (32 - r));
}

uint32_t step(uint32_t h, char byte)
{
    // The byte is taken as a signed 8-bit value, widened: 0xE9 adds 0xFFFFFFE9.
    return h * kPrime + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(byte)));
}

} // namespace

MphMatcherGroup::MphMatcherGroup() : m_ruleValue(1, 0), m_ruleFlags(1, 0)
{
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

void MphMatcherGroup::Reserve(size_t patterns, size_t bytes)
{
    m_texts.Reserve(2 * patterns, 2 * bytes + patterns);
    m_ruleValue.reserve(2 * patterns + 1);
    m_ruleFlags.reserve(2 * patterns + 1);
}

void MphMatcherGroup::AppendLowered(std::string_view pattern)
{
    std::string& block = m_texts.Block();
    const size_t at = block.size();
    block.append(pattern);
    for (size_t i = at; i < block.size(); ++i) {
        if (block[i] >= 'A' && block[i] <= 'Z') {
            block[i] = static_cast<char>(block[i] - 'A' + 'a');
        }
    }
}

uint32_t MphMatcherGroup::AddRule(uint32_t startHash, size_t begin, size_t ownLength, MatcherType kind, uint32_t id)
{
    const std::string& block = m_texts.Block();
    const uint32_t hash = SuffixHash(startHash, std::string_view(block.data() + begin, ownLength));
    const uint32_t rule = m_texts.Intern(begin);
    if (rule == 0) {
        return hash; // text block full (over 4 GiB): the rule cannot be held
    }
    if (rule == m_ruleValue.size()) {
        m_ruleValue.push_back(id);
        m_ruleFlags.push_back(kind == MatcherType::Full ? kFirstFull : 0);
        return hash;
    }
    uint8_t& flags = m_ruleFlags[rule];
    if ((flags & kManyIds) == 0) {
        // A second id: from now on every id of the rule waits in m_extraIds, the first included.
        m_extraIds.push_back(
            ExtraId{rule, m_ruleValue[rule], (flags & kFirstFull) != 0 ? MatcherType::Full : MatcherType::Domain});
        flags |= kManyIds;
    }
    m_extraIds.push_back(ExtraId{rule, id, kind});
    return hash;
}

void MphMatcherGroup::AddFullMatcher(const FullMatcher& matcher, uint32_t id)
{
    const size_t begin = m_texts.Block().size();
    AppendLowered(matcher.PatternRef());
    AddRule(0, begin, matcher.PatternRef().size(), MatcherType::Full, id);
}

void MphMatcherGroup::AddDomainMatcher(const DomainMatcher& matcher, uint32_t id)
{
    // Rules p and ".p"; the second's hash continues from the first's over the one extra byte.
    const std::string& pattern = matcher.PatternRef();
    size_t begin = m_texts.Block().size();
    AppendLowered(pattern);
    const uint32_t hash = AddRule(0, begin, pattern.size(), MatcherType::Domain, id);
    begin = m_texts.Block().size();
    m_texts.Block() += '.';
    AppendLowered(pattern);
    AddRule(hash, begin, 1, MatcherType::Domain, id);
}

void MphMatcherGroup::GatherManyIds()
{
    // Rules with several ids: full ids first, then domain ids, each in adding order.
    std::stable_sort(m_extraIds.begin(), m_extraIds.end(),
                     [](const ExtraId& a, const ExtraId& b) { return a.rule < b.rule; });
    m_manyStart.push_back(0);
    for (size_t i = 0; i < m_extraIds.size();) {
        const uint32_t rule = m_extraIds[i].rule;
        size_t end = i;
        while (end < m_extraIds.size() && m_extraIds[end].rule == rule) {
            ++end;
        }
        for (const MatcherType kind : {MatcherType::Full, MatcherType::Domain}) {
            for (size_t k = i; k < end; ++k) {
                if (m_extraIds[k].kind == kind) {
                    m_manyIds.push_back(m_extraIds[k].id);
                }
            }
        }
        m_ruleValue[rule] = static_cast<uint32_t>(m_manyStart.size() - 1);
        m_manyStart.push_back(static_cast<uint32_t>(m_manyIds.size()));
        i = end;
    }
    m_extraIds.clear();
    m_extraIds.shrink_to_fit();
}

bool MphMatcherGroup::Build()
{
    if (m_built) {
        return true; // the ids are gathered; the tables stay as built
    }
    m_built = true;
    GatherManyIds();
    const uint32_t n = m_texts.Count() - 1;
    m_seedTable.assign(NextPowerOfTwo(n / 4), 0);
    m_seedMask = static_cast<uint32_t>(m_seedTable.size() - 1);
    // The text index is no longer needed and holds at least as many entries as there are
    // slots: its pages become the slot table.
    m_slotTable = m_texts.ReleaseIndex();
    m_slotTable.assign(NextPowerOfTwo(n), 0);
    m_slotMask = static_cast<uint32_t>(m_slotTable.size() - 1);

    if (!PlaceBuckets()) {
        // The rule texts defeat the table (only texts chosen to collide do): answer through the
        // text index instead of searching for seeds without end.
        m_useTextIndex = true;
        std::fill(m_seedTable.begin(), m_seedTable.end(), 0);
        m_slotTable = {};
        m_texts.RebuildIndex();
    }
    return true;
}

bool MphMatcherGroup::PlaceBuckets()
{
    // Rules by bucket, in increasing rule index within a bucket: bucket b holds
    // members[bucketStart[b], bucketStart[b + 1]). A rule's bucket comes from the SuffixHash of
    // its whole text, computed twice rather than kept for every rule.
    const size_t bucketCount = m_seedTable.size();
    const uint32_t rules = m_texts.Count();
    const auto bucketOf = [this](uint32_t r) { return SuffixHash(0, m_texts.Text(r)) & m_seedMask; };
    std::vector<uint32_t> bucketStart(bucketCount + 1, 0);
    for (uint32_t r = 1; r < rules; ++r) {
        ++bucketStart[bucketOf(r) + 1];
    }
    uint32_t largest = 0;
    for (size_t b = 0; b < bucketCount; ++b) {
        largest = std::max(largest, bucketStart[b + 1]);
        bucketStart[b + 1] += bucketStart[b];
    }
    std::vector<uint32_t> members = m_texts.ReleaseHashes(); // pages already touched
    members.assign(rules - 1, 0);
    {
        std::vector<uint32_t> next(bucketStart.begin(), bucketStart.end() - 1);
        for (uint32_t r = 1; r < rules; ++r) {
            members[next[bucketOf(r)]++] = r;
        }
    }

    // Largest buckets first; among equal sizes, in bucket order (a counting sort by size).
    std::vector<uint32_t> order(bucketCount);
    {
        std::vector<uint32_t> before(largest + 2, 0); // before[k]: buckets larger than k
        for (size_t b = 0; b < bucketCount; ++b) {
            ++before[bucketStart[b + 1] - bucketStart[b]];
        }
        uint32_t total = 0;
        for (size_t k = largest + 1; k-- > 0;) {
            const uint32_t count = before[k];
            before[k] = total;
            total += count;
        }
        for (uint32_t b = 0; b < bucketCount; ++b) {
            order[before[bucketStart[b + 1] - bucketStart[b]]++] = b;
        }
    }

    // Work bound on seeded hashes: ordinary rule sets need a small multiple of the slot count
    // (the last single-rule buckets search for the few free slots).
    const uint64_t budget = std::max<uint64_t>(uint64_t{1} << 22, uint64_t{64} * m_slotTable.size());
    uint64_t work = 0;
    std::vector<uint32_t> placed;
    for (const uint32_t b : order) {
        const uint32_t size = bucketStart[b + 1] - bucketStart[b];
        if (size == 0) {
            break; // the rest are empty too and keep seed 0
        }
        const std::span<const uint32_t> bucket(members.data() + bucketStart[b], size);
        for (uint32_t seed = 0;; ++seed) {
            placed.clear();
            bool fits = true;
            for (const uint32_t r : bucket) {
                ++work;
                const uint32_t slot = SeededHash(seed, m_texts.Text(r)) & m_slotMask;
                if (m_slotTable[slot] != 0) { // a slot holding rule 0 is free
                    fits = false;
                    break;
                }
                m_slotTable[slot] = r;
                placed.push_back(slot);
            }
            if (fits) {
                m_seedTable[b] = seed;
                break;
            }
            for (const uint32_t slot : placed) {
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
    if (m_useTextIndex) {
        return m_texts.Find(text);
    }
    if (m_slotTable.empty()) {
        return 0; // not built
    }
    const uint32_t seed = m_seedTable[hash & m_seedMask];
    const uint32_t r = m_slotTable[SeededHash(seed, text) & m_slotMask];
    return m_texts.Text(r) == text ? r : 0;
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
                found.push_back(RuleValues(r));
            }
        }
    }
    if (const uint32_t r = Lookup(h, input); r != 0) {
        found.push_back(RuleValues(r));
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
