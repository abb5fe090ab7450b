// Aho-Corasick automaton over reversed patterns and a 39-symbol alphabet (letters without case,
// digits, '-', '.', and one symbol for every other byte): all keywords of a host name found in
// one pass read from its last byte to its first.
#pragma once

#include "domainmatch/DomainMatcher.h"
#include "domainmatch/FullMatcher.h"
#include "domainmatch/IMatcherGroup.h"
#include "domainmatch/SubstrMatcher.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace Router {

class ACAutomatonMatcherGroup final : public IMatcherGroup {
public:
    static constexpr int kSymbolCount = 39;

    ACAutomatonMatcherGroup();

    void Add(const SubstrMatcher& matcher, uint32_t id);
    // Anchored kinds: the pattern must reach the input's end (full) or a '.' boundary (domain).
    void AddFullMatcher(const FullMatcher& matcher, uint32_t id);
    void AddDomainMatcher(const DomainMatcher& matcher, uint32_t id);
    // Computes failure transitions and substring links. Called once, after the last Add.
    bool Build();

    // IMatcherGroup
    IdList Match(std::string_view input) const override;
    bool MatchAny(std::string_view input) const override;

    // The symbol of a byte: 1-26 letters (either case), 27 '-', 28 '.', 29-38 digits, else 0.
    static int Symbol(unsigned char byte);

    size_t NodeCount() const { return m_nodes.size(); }

private:
    struct Node {
        std::array<uint32_t, kSymbolCount> next{};
        std::array<uint8_t, kSymbolCount> trieEdge{};
        uint32_t substrLink = 0;
        uint32_t matchIndex = 0;
    };
    // Id lists indexed by MatcherType: Full, Domain, Substr.
    using MatchLists = std::array<IdList, 3>;

    uint32_t InsertPattern(uint32_t start, std::string_view pattern, MatcherType kind, uint32_t id);
    bool HasSubstrIds(uint32_t node) const;

    // Index 0 is the root; a node is named by its index.
    std::vector<Node> m_nodes;
    // Index 0 is a placeholder, so a matchIndex of 0 means "no ids here".
    std::vector<MatchLists> m_matchLists;
    bool m_built = false;
};

} // namespace Router
