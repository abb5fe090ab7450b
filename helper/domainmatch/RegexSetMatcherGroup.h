// Regular expressions of one rule or geosite code, matched in time linear in the name however
// many patterns there are and however they are written (RE2). One RE2 set over thousands of
// unlike patterns builds a new automaton state at almost every byte of a new name, so patterns
// are sorted by a literal each requires (RegexLiteral.h): one Aho-Corasick pass finds which
// literals a name holds, and only the small sets of those patterns read it. Patterns without
// such a literal but with literals one of which every match holds (alternations of words) are
// found the same way through those literals (FilteredRegexes.h). The rest share sets that read
// every name, each within a bounded program.
#pragma once

#include "domainmatch/ACAutomatonMatcherGroup.h"
#include "domainmatch/FilteredRegexes.h"
#include "domainmatch/IMatcherGroup.h"
#include "domainmatch/RegexMatcher.h"
#include "domainmatch/RegexSet.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Router {

class RegexSetMatcherGroup final : public IMatcherGroup {
public:
    // Patterns sharing one set of the literal-sorted kind, about.
    static constexpr size_t kPatternsPerSet = 32;
    // Literals shorter than this are found in too many names to be worth sorting by.
    static constexpr size_t kMinLiteral = 3;
    // Memory RE2 may use for all sets of the group together (programs and the automaton states
    // it caches while matching; a set that reaches its share drops its states and builds them
    // again): half for the shared set, half spread over the literal-sorted ones, each within the
    // bounds below. A set whose program does not fit its share is split, so a group of very many
    // patterns takes more, in proportion.
    static constexpr int64_t kMemoryBudget = int64_t{4} << 20;
    static constexpr int64_t kMinSetMemory = int64_t{64} << 10;
    static constexpr int64_t kMaxLiteralSetMemory = int64_t{256} << 10;
    // Instructions the patterns of one shared set may have together (RE2's program size, each
    // compiled alone). A shared set reads every name, and the first time it reads a name it
    // builds an automaton state per byte at a cost that grows with its program: within this many
    // instructions a new 253-byte name costs it a few milliseconds of the engine thread, where a
    // thousand alternations of words in one set took up to two seconds. Patterns past the bound,
    // in adding order, go to further sets of the same bound; every pattern is kept. Real lists
    // stay far below one set.
    static constexpr int64_t kMaxSharedProgram = 10000;

    RegexSetMatcherGroup();

    // Takes the matcher's pattern, not the matcher; a matcher whose pattern did not parse
    // (RegexMatcher::Ok) matches nothing and is left out.
    void Add(const RegexMatcher& matcher, uint32_t id);
    // Sorts and compiles the patterns. Called once, after the last Add; returns true.
    bool Build();

    // Patterns found through the literals one of which every match holds, and the shared sets
    // that read every name.
    size_t FilteredCount() const { return m_filtered.Count(); }
    size_t SharedSets() const { return m_shared.SetCount(); }

    // IMatcherGroup. Ids in adding order, as if each pattern were asked in turn.
    IdList Match(std::string_view input) const override;
    bool MatchAny(std::string_view input) const override;

private:
    // Compiles the shared patterns, in adding order, into sets each within kMaxSharedProgram.
    void CompileShared(const std::vector<uint32_t>& shared);
    // Numbers of the literal-sorted sets whose literal occurs in the input, each once.
    std::vector<uint32_t> SetsFor(std::string_view input) const;

    // By adding position: the pattern (freed by Build) and the id.
    std::vector<std::string> m_patterns;
    std::vector<uint32_t> m_ids;
    // Literal -> set number + 1. Its symbols fold case and punctuation, so it may name a set
    // whose literal is not quite there; that set's own match decides.
    ACAutomatonMatcherGroup m_literals;
    std::vector<RegexSet> m_literalSets;
    FilteredRegexes m_filtered;
    RegexSet m_shared;
    bool m_built = false;
};

} // namespace Router
