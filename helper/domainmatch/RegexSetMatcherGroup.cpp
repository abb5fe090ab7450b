// Regular-expression group: patterns sorted by a literal they require into small RE2 sets found
// through an Aho-Corasick pass, and one shared set for the rest.
#include "domainmatch/RegexSetMatcherGroup.h"

#include "domainmatch/KeyedHash.h"
#include "domainmatch/RegexLiteral.h"
#include "domainmatch/StringKeyMap.h"
#include "domainmatch/SubstrMatcher.h"

#include "common/FarloLog.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <utility>

namespace Router {

namespace {

// Answers which of many regular expressions match a name, running only those that could. Build
// sorts the patterns by position into literal sets, filtered patterns and shared sets, then frees
// their texts. Match asks SetsFor which literal sets the name calls for, runs those with the
// filtered and shared ones, and turns the positions they report into ids through m_ids. Add must
// therefore come before Build, and both before matching.
RE2::Options withMemory(int64_t bytes)
{
    RE2::Options options = RegexMatcher::Options();
    options.set_max_mem(bytes);
    return options;
}

} // namespace

// The bound applies to each shared set by itself: RegexSet gives these options to every set it
// makes, so three shared sets may use 2 MiB each.
RegexSetMatcherGroup::RegexSetMatcherGroup() : m_filtered(kMinLiteral), m_shared(withMemory(kMemoryBudget / 2))
{
}

void RegexSetMatcherGroup::Add(const RegexMatcher& matcher, uint32_t id)
{
    if (!matcher.Ok()) {
        return; // matches nothing, and would make every set it joins fail to compile
    }
    m_patterns.push_back(matcher.PatternRef());
    m_ids.push_back(id);
}

bool RegexSetMatcherGroup::Build()
{
    if (m_built) {
        return true;
    }
    m_built = true;

    // Patterns with the same literal go to the same set, so a literal found in a name sends it
    // to one set; literals are spread over about one set per kPatternsPerSet patterns.
    std::vector<std::string> literals(m_patterns.size());
    std::vector<uint32_t> shared;
    size_t withLiteral = 0;
    for (uint32_t p = 0; p < m_patterns.size(); ++p) {
        literals[p] = RequiredLiteral(m_patterns[p]);
        if (literals[p].size() < kMinLiteral) {
            shared.push_back(p);
        } else {
            ++withLiteral;
        }
    }
    // Rounds up: 33 patterns with a literal give 64 / 32 = 2 sets, and none give 0, in which case
    // the modulo below is never reached.
    const size_t setCount = (withLiteral + kPatternsPerSet - 1) / kPatternsPerSet;
    std::vector<std::vector<uint32_t>> members(setCount);
    // The keys are views into `literals`, which must not change or go away while this map is in
    // use.
    std::unordered_map<std::string_view, uint32_t, StringKeyHash> setOfLiteral;
    for (uint32_t p = 0; p < m_patterns.size(); ++p) {
        if (literals[p].size() < kMinLiteral) {
            continue;
        }
        const auto set = static_cast<uint32_t>(KeyedHash(literals[p]) % setCount);
        members[set].push_back(p);
        // Equal literals hash to the same set, so the automaton needs each literal only once.
        if (setOfLiteral.emplace(literals[p], set).second) {
            m_literals.Add(SubstrMatcher(literals[p]), set + 1);
        }
    }
    m_literals.Build();
    m_literalSets.reserve(setCount);
    const int64_t share = setCount == 0 ? 0 : kMemoryBudget / 2 / static_cast<int64_t>(setCount);
    // With 2 sets the share of 1 MiB is cut to 256 KiB; with 100 sets about 20 KiB is raised to 64
    // KiB.
    const int64_t setMemory = std::clamp(share, kMinSetMemory, kMaxLiteralSetMemory);
    for (std::vector<uint32_t>& positions : members) {
        // A set that got no patterns is added too, so that the index in m_literalSets stays the
        // set number.
        m_literalSets.emplace_back(withMemory(setMemory));
        m_literalSets.back().Compile(m_patterns, std::move(positions));
    }
    CompileShared(m_filtered.Compile(m_patterns, shared));

    m_patterns.clear();
    m_patterns.shrink_to_fit();
    return true;
}

void RegexSetMatcherGroup::CompileShared(const std::vector<uint32_t>& shared)
{
    std::vector<uint32_t> part;
    int64_t program = 0;
    for (const uint32_t p : shared) {
        const RE2 regex(m_patterns[p], RegexMatcher::Options());
        // A pattern that does not compile counts as 0 but stays in the part; RegexSet isolates it
        // by halving and logs it.
        const int64_t size = regex.ok() ? regex.ProgramSize() : 0;
        // Sizes 6000, 3000 and 2000 give a part of 9000 and then a new one, as 11000 is over the
        // bound. A single pattern over the bound still gets a part of its own.
        if (!part.empty() && program + size > kMaxSharedProgram) {
            m_shared.Compile(m_patterns, std::move(part));
            part.clear();
            program = 0;
        }
        program += size;
        part.push_back(p);
    }
    m_shared.Compile(m_patterns, std::move(part));
    if (m_shared.SetCount() > 1) {
        KV_LOG_INFO("%zu regular expression(s) without a literal read every name, in %zu sets", shared.size(),
                    m_shared.SetCount());
    }
}

std::vector<uint32_t> RegexSetMatcherGroup::SetsFor(std::string_view input) const
{
    IdList found = m_literals.Match(input);
    std::sort(found.begin(), found.end());
    // Several literals may lead to one set, which would then report its matches twice. Ids 3, 1, 3
    // become 1, 3 and, after the decrement, sets 0 and 2.
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (uint32_t& id : found) {
        --id;
    }
    return found;
}

IdList RegexSetMatcherGroup::Match(std::string_view input) const
{
    const re2::StringPiece text(input.data(), input.size());
    std::vector<uint32_t> positions;
    for (const uint32_t set : SetsFor(input)) {
        m_literalSets[set].Match(text, positions);
    }
    m_filtered.Match(text, positions);
    m_shared.Match(text, positions);
    // Sets report their matches in no particular order; the group answers in adding order.
    std::sort(positions.begin(), positions.end());
    IdList out;
    out.reserve(std::max<size_t>(positions.size(), 5));
    for (const uint32_t position : positions) {
        // An id added with two patterns that both match appears twice.
        out.push_back(m_ids[position]);
    }
    return out;
}

bool RegexSetMatcherGroup::MatchAny(std::string_view input) const
{
    const re2::StringPiece text(input.data(), input.size());
    const std::vector<uint32_t> sets = SetsFor(input);
    // Stops at the first hit, asking the few literal sets before those that read every name.
    return std::any_of(sets.begin(), sets.end(), [&](uint32_t set) { return m_literalSets[set].MatchAny(text); }) ||
           m_filtered.MatchAny(text) || m_shared.MatchAny(text);
}

} // namespace Router
