// Aho-Corasick automaton over reversed patterns. Reading names from the right lets one automaton
// also answer anchored kinds: a full or domain pattern counts only while every byte read so far
// followed a real trie edge, that is while the pattern reaches the end of the name.
//
// Patterns are kept as symbol strings until Build, which sorts them and lays the trie out level
// by level, so each node's children are consecutive and a node needs no table of its own.
#include "domainmatch/ACAutomatonMatcherGroup.h"

#include "domainmatch/IdLists.h"

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
#include <numeric>

namespace Router {

namespace {

constexpr size_t kFull = static_cast<size_t>(MatcherType::Full);
constexpr size_t kDomain = static_cast<size_t>(MatcherType::Domain);
constexpr size_t kSubstr = static_cast<size_t>(MatcherType::Substr);

constexpr std::array<int8_t, 256> makeSymbolTable()
{
    std::array<int8_t, 256> table{};
    for (int c = 'a'; c <= 'z'; ++c) {
        table[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'a' + 1);
        table[static_cast<size_t>(c - 'a' + 'A')] = static_cast<int8_t>(c - 'a' + 1);
    }
    table['-'] = 27;
    table['.'] = 28;
    for (int c = '0'; c <= '9'; ++c) {
        table[static_cast<size_t>(c)] = static_cast<int8_t>(c - '0' + 29);
    }
    return table;
}

constexpr std::array<int8_t, 256> kSymbolTable = makeSymbolTable();

} // namespace

int ACAutomatonMatcherGroup::Symbol(unsigned char byte)
{
    return kSymbolTable[byte];
}

// Record 0 is the placeholder: three empty lists, and the fourth offset opens record 1.
ACAutomatonMatcherGroup::ACAutomatonMatcherGroup() : m_nodes(1), m_listStart(4, 0)
{
}

std::string ACAutomatonMatcherGroup::SymbolsOf(std::string_view pattern)
{
    std::string symbols(pattern.size(), '\0');
    for (size_t i = 0; i < pattern.size(); ++i) {
        symbols[i] = static_cast<char>(Symbol(static_cast<unsigned char>(pattern[pattern.size() - 1 - i])));
    }
    return symbols;
}

size_t ACAutomatonMatcherGroup::NewNodes(const std::string& symbols, std::set<std::string>::const_iterator& at) const
{
    // In sorted order the string sharing the longest prefix with `symbols` is a neighbour.
    at = m_distinct.lower_bound(symbols);
    const auto common = [&symbols](const std::string& other) {
        return static_cast<size_t>(std::mismatch(symbols.begin(), symbols.end(), other.begin(), other.end()).first -
                                   symbols.begin());
    };
    size_t shared = 0;
    if (at != m_distinct.end()) {
        shared = common(*at);
    }
    if (at != m_distinct.begin()) {
        shared = std::max(shared, common(*std::prev(at)));
    }
    return symbols.size() - shared;
}

size_t ACAutomatonMatcherGroup::NodesToAdd(std::string_view pattern) const
{
    std::set<std::string>::const_iterator at;
    return NewNodes(SymbolsOf(pattern), at);
}

void ACAutomatonMatcherGroup::Insert(std::string_view pattern, MatcherType kind, uint32_t id)
{
    std::string symbols = SymbolsOf(pattern);
    std::set<std::string>::const_iterator at;
    m_nodeCount += NewNodes(symbols, at);
    const auto kept = m_distinct.emplace_hint(at, std::move(symbols));
    m_pending.push_back(Pending{&*kept, kind, id});
}

void ACAutomatonMatcherGroup::Add(const SubstrMatcher& matcher, uint32_t id)
{
    Insert(matcher.PatternRef(), matcher.Type(), id);
}

void ACAutomatonMatcherGroup::AddFullMatcher(const FullMatcher& matcher, uint32_t id)
{
    Insert(matcher.PatternRef(), matcher.Type(), id);
}

void ACAutomatonMatcherGroup::AddDomainMatcher(const DomainMatcher& matcher, uint32_t id)
{
    // The pattern's node, and the node one '.' further (read from the right, ".p" extends "p").
    Insert(matcher.PatternRef(), matcher.Type(), id);
    Insert("." + matcher.PatternRef(), matcher.Type(), id);
}

uint32_t ACAutomatonMatcherGroup::Child(const Node& node, int s) const
{
    const uint64_t below = node.edges & ((uint64_t{1} << s) - 1);
    return node.firstChild + static_cast<uint32_t>(std::popcount(below));
}

uint32_t ACAutomatonMatcherGroup::Next(uint32_t node, int s) const
{
    for (;;) {
        const Node& n = m_nodes[node];
        if (HasEdge(n, s)) {
            return Child(n, s);
        }
        if (node == 0) {
            return 0;
        }
        node = n.failure;
    }
}

std::span<const uint32_t> ACAutomatonMatcherGroup::Ids(uint32_t matchIndex, MatcherType kind) const
{
    const size_t at = size_t{3} * matchIndex + static_cast<size_t>(kind);
    return {m_ids.data() + m_listStart[at], m_listStart[at + 1] - m_listStart[at]};
}

bool ACAutomatonMatcherGroup::HasSubstrIds(uint32_t node) const
{
    const uint32_t index = m_nodes[node].matchIndex;
    return index != 0 && !Ids(index, MatcherType::Substr).empty();
}

void ACAutomatonMatcherGroup::BuildTrie()
{
    // Sorted symbol strings: the patterns below one node are a run of this order, those ending at
    // the node first, and their children follow in symbol order. Stable, so the ids at a node keep
    // their adding order.
    std::vector<uint32_t> order(m_pending.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [this](uint32_t a, uint32_t b) { return *m_pending[a].symbols < *m_pending[b].symbols; });

    // Nodes are made level by level in the order they are numbered, so the nodes of one depth
    // are consecutive. Until the links are built, a node's failure and substrLink fields hold the
    // run of `order` below it.
    m_nodes.reserve(m_nodeCount); // counted exactly as the patterns came: no regrowth
    m_nodes[0].failure = 0;
    m_nodes[0].substrLink = static_cast<uint32_t>(order.size());
    uint32_t levelEnd = 1;
    for (uint32_t u = 0, depth = 0; u < m_nodes.size(); ++u) {
        if (u == levelEnd) {
            ++depth;
            levelEnd = static_cast<uint32_t>(m_nodes.size());
        }
        uint32_t i = m_nodes[u].failure;
        const uint32_t end = m_nodes[u].substrLink;
        const uint32_t firstEnd = i;
        while (i < end && m_pending[order[i]].symbols->size() == depth) {
            ++i;
        }
        if (i != firstEnd) {
            m_nodes[u].matchIndex = static_cast<uint32_t>(m_listStart.size() / 3);
            for (const size_t kind : {kFull, kDomain, kSubstr}) {
                for (uint32_t e = firstEnd; e < i; ++e) {
                    if (static_cast<size_t>(m_pending[order[e]].kind) == kind) {
                        m_ids.push_back(m_pending[order[e]].id);
                    }
                }
                m_listStart.push_back(static_cast<uint32_t>(m_ids.size()));
            }
        }
        m_nodes[u].firstChild = static_cast<uint32_t>(m_nodes.size());
        while (i < end) {
            const char s = (*m_pending[order[i]].symbols)[depth];
            uint32_t j = i + 1;
            while (j < end && (*m_pending[order[j]].symbols)[depth] == s) {
                ++j;
            }
            m_nodes[u].edges |= uint64_t{1} << s;
            Node child;
            child.failure = i;
            child.substrLink = j;
            m_nodes.push_back(child);
            i = j;
        }
        m_nodes[u].failure = 0;
        m_nodes[u].substrLink = 0;
    }
    m_pending.clear();
    m_pending.shrink_to_fit();
    m_distinct.clear();
}

void ACAutomatonMatcherGroup::BuildLinks()
{
    // Breadth first is index order: every node's failure target is shallower, so it is done
    // before the node's children need it.
    for (uint32_t u = 0; u < m_nodes.size(); ++u) {
        const Node node = m_nodes[u];
        uint32_t v = node.firstChild;
        for (uint64_t edges = node.edges; edges != 0; edges &= edges - 1, ++v) {
            const int s = std::countr_zero(edges);
            const uint32_t w = u == 0 ? 0 : Next(node.failure, s);
            m_nodes[v].failure = w;
            m_nodes[v].substrLink = HasSubstrIds(w) ? w : m_nodes[w].substrLink;
        }
    }
}

bool ACAutomatonMatcherGroup::Build()
{
    if (m_built) {
        return true;
    }
    m_built = true;
    BuildTrie();
    BuildLinks();
    return true;
}

IdList ACAutomatonMatcherGroup::Match(std::string_view input) const
{
    IdLists hits;
    IdLists anchored;
    hits.reserve(5);
    anchored.reserve(5);
    uint32_t node = 0;
    bool isAnchored = true;
    for (size_t i = input.size(); i-- > 0;) {
        node = Step(node, static_cast<unsigned char>(input[i]), isAnchored);
        for (uint32_t link = m_nodes[node].substrLink; link != 0; link = m_nodes[link].substrLink) {
            hits.push_back(Ids(m_nodes[link].matchIndex, MatcherType::Substr));
        }
        const uint32_t index = m_nodes[node].matchIndex;
        if (index != 0) {
            if (const auto substr = Ids(index, MatcherType::Substr); !substr.empty()) {
                hits.push_back(substr);
            }
            if (const auto domain = Ids(index, MatcherType::Domain); isAnchored && input[i] == '.' && !domain.empty()) {
                anchored.push_back(domain);
            }
        }
    }
    const uint32_t index = m_nodes[node].matchIndex;
    if (isAnchored && index != 0) {
        if (const auto domain = Ids(index, MatcherType::Domain); !domain.empty()) {
            anchored.push_back(domain);
        }
        if (const auto full = Ids(index, MatcherType::Full); !full.empty()) {
            anchored.push_back(full);
        }
    }
    hits.insert(hits.end(), anchored.begin(), anchored.end());
    return ConcatIdListsReversed(hits);
}

bool ACAutomatonMatcherGroup::MatchAny(std::string_view input) const
{
    uint32_t node = 0;
    bool isAnchored = true;
    for (size_t i = input.size(); i-- > 0;) {
        node = Step(node, static_cast<unsigned char>(input[i]), isAnchored);
        if (m_nodes[node].substrLink != 0) {
            return true;
        }
        const uint32_t index = m_nodes[node].matchIndex;
        if (index != 0) {
            if (!Ids(index, MatcherType::Substr).empty()) {
                return true;
            }
            if (isAnchored && input[i] == '.' && !Ids(index, MatcherType::Domain).empty()) {
                return true;
            }
        }
    }
    return isAnchored && m_nodes[node].matchIndex != 0;
}

} // namespace Router
