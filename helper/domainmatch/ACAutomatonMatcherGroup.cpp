// Aho-Corasick automaton over reversed patterns. Reading names from the right lets one automaton
// also answer anchored kinds: a full or domain pattern counts only while every byte read so far
// followed a real trie edge, that is while the pattern reaches the end of the name.
#include "domainmatch/ACAutomatonMatcherGroup.h"

#include "domainmatch/IdLists.h"

#include <deque>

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

ACAutomatonMatcherGroup::ACAutomatonMatcherGroup() : m_nodes(1), m_matchLists(1)
{
}

uint32_t ACAutomatonMatcherGroup::InsertPattern(uint32_t start, std::string_view pattern, MatcherType kind, uint32_t id)
{
    uint32_t node = start;
    for (size_t i = pattern.size(); i-- > 0;) {
        const int s = Symbol(static_cast<unsigned char>(pattern[i]));
        if (m_nodes[node].next[s] == 0) {
            const auto child = static_cast<uint32_t>(m_nodes.size());
            m_nodes.emplace_back();
            m_nodes[node].next[s] = child;
            m_nodes[node].trieEdge[s] = 1;
        }
        node = m_nodes[node].next[s];
    }
    if (m_nodes[node].matchIndex == 0) {
        m_nodes[node].matchIndex = static_cast<uint32_t>(m_matchLists.size());
        m_matchLists.emplace_back();
    }
    m_matchLists[m_nodes[node].matchIndex][static_cast<size_t>(kind)].push_back(id);
    return node;
}

void ACAutomatonMatcherGroup::Add(const SubstrMatcher& matcher, uint32_t id)
{
    InsertPattern(0, matcher.PatternRef(), matcher.Type(), id);
}

void ACAutomatonMatcherGroup::AddFullMatcher(const FullMatcher& matcher, uint32_t id)
{
    InsertPattern(0, matcher.PatternRef(), matcher.Type(), id);
}

void ACAutomatonMatcherGroup::AddDomainMatcher(const DomainMatcher& matcher, uint32_t id)
{
    const uint32_t end = InsertPattern(0, matcher.PatternRef(), matcher.Type(), id);
    InsertPattern(end, ".", matcher.Type(), id);
}

bool ACAutomatonMatcherGroup::HasSubstrIds(uint32_t node) const
{
    const uint32_t index = m_nodes[node].matchIndex;
    return index != 0 && !m_matchLists[index][kSubstr].empty();
}

bool ACAutomatonMatcherGroup::Build()
{
    if (m_built) {
        return true; // a second pass would walk the filled-in moves as if they were trie edges
    }
    m_built = true;
    std::vector<uint32_t> failure(m_nodes.size(), 0);
    std::deque<uint32_t> queue;
    for (int s = 0; s < kSymbolCount; ++s) {
        if (m_nodes[0].next[s] != 0) {
            queue.push_back(m_nodes[0].next[s]);
        }
    }
    while (!queue.empty()) {
        const uint32_t u = queue.front();
        queue.pop_front();
        const uint32_t f = failure[u];
        for (int s = 0; s < kSymbolCount; ++s) {
            const uint32_t v = m_nodes[u].next[s];
            const uint32_t w = m_nodes[f].next[s];
            if (v != 0) {
                queue.push_back(v);
                failure[v] = w;
                m_nodes[v].substrLink = HasSubstrIds(w) ? w : m_nodes[w].substrLink;
            } else {
                m_nodes[u].next[s] = w;
                m_nodes[u].trieEdge[s] = 0;
            }
        }
    }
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
        const int s = Symbol(static_cast<unsigned char>(input[i]));
        isAnchored = isAnchored && m_nodes[node].trieEdge[s] == 1;
        node = m_nodes[node].next[s];
        for (uint32_t link = m_nodes[node].substrLink; link != 0; link = m_nodes[link].substrLink) {
            hits.push_back(&m_matchLists[m_nodes[link].matchIndex][kSubstr]);
        }
        const uint32_t index = m_nodes[node].matchIndex;
        if (index != 0) {
            const MatchLists& lists = m_matchLists[index];
            if (!lists[kSubstr].empty()) {
                hits.push_back(&lists[kSubstr]);
            }
            if (isAnchored && input[i] == '.' && !lists[kDomain].empty()) {
                anchored.push_back(&lists[kDomain]);
            }
        }
    }
    const uint32_t index = m_nodes[node].matchIndex;
    if (isAnchored && index != 0) {
        const MatchLists& lists = m_matchLists[index];
        if (!lists[kDomain].empty()) {
            anchored.push_back(&lists[kDomain]);
        }
        if (!lists[kFull].empty()) {
            anchored.push_back(&lists[kFull]);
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
        const int s = Symbol(static_cast<unsigned char>(input[i]));
        isAnchored = isAnchored && m_nodes[node].trieEdge[s] == 1;
        node = m_nodes[node].next[s];
        if (m_nodes[node].substrLink != 0) {
            return true;
        }
        const uint32_t index = m_nodes[node].matchIndex;
        if (index != 0) {
            const MatchLists& lists = m_matchLists[index];
            if (!lists[kSubstr].empty()) {
                return true;
            }
            if (isAnchored && input[i] == '.' && !lists[kDomain].empty()) {
                return true;
            }
        }
    }
    return isAnchored && m_nodes[node].matchIndex != 0;
}

} // namespace Router
