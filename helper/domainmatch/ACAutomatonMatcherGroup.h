// Aho-Corasick automaton over reversed patterns and a 39-symbol alphabet (letters without case,
// digits, '-', '.', and one symbol for every other byte): all keywords of a host name found in
// one pass read from its last byte to its first.
#pragma once

#include "domainmatch/DomainMatcher.h"
#include "domainmatch/FullMatcher.h"
#include "domainmatch/IMatcherGroup.h"
#include "domainmatch/SubstrMatcher.h"

#include <cstdint>
#include <set>
#include <span>
#include <string>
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
    // Builds the trie and computes failure transitions and substring links. Called once, after
    // the last Add.
    bool Build();

    // IMatcherGroup
    IdList Match(std::string_view input) const override;
    bool MatchAny(std::string_view input) const override;

    // The symbol of a byte: 1-26 letters (either case), 27 '-', 28 '.', 29-38 digits, else 0.
    static int Symbol(unsigned char byte);

    // Nodes of the automaton, the root included; before Build, the nodes Build will make (the
    // patterns' distinct prefixes, counted as they are added).
    size_t NodeCount() const { return m_built ? m_nodes.size() : m_nodeCount; }
    // The nodes adding this pattern would add: its symbols beyond the longest prefix it shares
    // with a pattern already added. Before Build.
    size_t NodesToAdd(std::string_view pattern) const;

private:
    // A node's children are consecutive nodes, in symbol order, from firstChild on; `edges` has
    // bit s set when the node has a child for symbol s. 24 bytes a node: a full table of 39 moves
    // per node took 200, most of a large keyword list's memory. Missing moves follow the failure
    // links, a bounded number of extra steps per byte read (amortised, at most one per byte).
    struct Node {
        uint64_t edges = 0;
        uint32_t firstChild = 0;
        uint32_t failure = 0;
        // Nearest node on the failure path holding substring ids; 0: none.
        uint32_t substrLink = 0;
        // Index of the node's id lists; 0: the node holds no ids.
        uint32_t matchIndex = 0;
    };
    // A pattern as added: its bytes read from the last, as symbols (kept once in m_distinct).
    struct Pending {
        const std::string* symbols;
        MatcherType kind;
        uint32_t id;
    };

    static std::string SymbolsOf(std::string_view pattern);
    // New nodes for these symbols, and where they go in m_distinct.
    size_t NewNodes(const std::string& symbols, std::set<std::string>::const_iterator& at) const;
    void Insert(std::string_view pattern, MatcherType kind, uint32_t id);
    static bool HasEdge(const Node& node, int s) { return ((node.edges >> s) & 1u) != 0; }
    uint32_t Child(const Node& node, int s) const;
    // The node the automaton moves to from `node` on symbol s.
    uint32_t Next(uint32_t node, int s) const;
    // One byte of the input read backwards: the next node; `anchored` stays true while every byte
    // so far followed a trie edge from the root (no failure link taken).
    uint32_t Step(uint32_t node, unsigned char byte, bool& anchored) const
    {
        const int s = Symbol(byte);
        anchored = anchored && HasEdge(m_nodes[node], s);
        return Next(node, s);
    }
    // Ids of one kind at a node's record.
    std::span<const uint32_t> Ids(uint32_t matchIndex, MatcherType kind) const;
    bool HasSubstrIds(uint32_t node) const;
    void BuildTrie();
    void BuildLinks();

    std::vector<Pending> m_pending;
    // The distinct symbol strings added, in order: a new one adds as many nodes as it has symbols
    // beyond the longest prefix it shares with its neighbours here.
    std::set<std::string> m_distinct;
    size_t m_nodeCount = 1;
    // Index 0 is the root; nodes are numbered breadth first.
    std::vector<Node> m_nodes;
    // Record r's ids of kind k (Full 0, Domain 1, Substr 2) are m_ids[m_listStart[3r + k],
    // m_listStart[3r + k + 1]). Record 0 is an empty placeholder.
    std::vector<uint32_t> m_listStart;
    std::vector<uint32_t> m_ids;
    bool m_built = false;
};

} // namespace Router
