// An intrusive hash index of PCBs (or other nodes) with chained buckets, so that a lookup costs
// the same however many nodes the stack holds. Each node carries its own chain link and the hash
// it was filed under: removal finds it by that stored hash even when the node's fields changed
// since. The caller computes hashes (keyed SipHash of what a peer chooses, so that nobody can pile
// entries into one chain) and compares keys while walking a bucket. The table doubles when it
// holds more nodes than buckets and never shrinks; when a larger table cannot be allocated the
// old one stays, with longer chains.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace lwipindex {

template <typename Node, Node* Node::*Next, uint32_t Node::*Hash> class ChainedIndex {
public:
    constexpr ChainedIndex() = default;
    ChainedIndex(const ChainedIndex&) = delete;
    ChainedIndex& operator=(const ChainedIndex&) = delete;
    // Trivially destroyed: the stack's indexes live as long as the process, and what they hold
    // stays reachable for leak checkers at exit.
    ~ChainedIndex() = default;

    // Files `node` under `hash`; the node must not be in this index.
    void insert(Node* node, uint32_t hash)
    {
        node->*Hash = hash;
        Node** bucket = &m_buckets[hash & m_mask];
        node->*Next = *bucket;
        *bucket = node;
        if (++m_count > m_mask + 1) {
            grow();
        }
    }

    // Unlinks `node`, found under the hash it was filed with; false when it is not there.
    bool remove(Node* node)
    {
        for (Node** it = &m_buckets[node->*Hash & m_mask]; *it != nullptr; it = &((*it)->*Next)) {
            if (*it == node) {
                *it = node->*Next;
                node->*Next = nullptr;
                --m_count;
                return true;
            }
        }
        return false;
    }

    // The chain that holds every node filed under `hash` (and others sharing its bucket).
    Node* chain(uint32_t hash) const { return m_buckets[hash & m_mask]; }
    static Node* next(const Node* node) { return node->*Next; }
    size_t size() const { return m_count; }

private:
    static constexpr size_t kInitialBuckets = 64;

    void grow()
    {
        const size_t size = (m_mask + 1) * 2;
        auto** fresh = static_cast<Node**>(calloc(size, sizeof(Node*)));
        if (fresh == nullptr) {
            return;
        }
        for (size_t i = 0; i <= m_mask; ++i) {
            Node* node = m_buckets[i];
            while (node != nullptr) {
                Node* following = node->*Next;
                Node** bucket = &fresh[(node->*Hash) & (size - 1)];
                node->*Next = *bucket;
                *bucket = node;
                node = following;
            }
        }
        if (m_buckets != m_initial) {
            free(m_buckets);
        }
        m_buckets = fresh;
        m_mask = size - 1;
    }

    Node* m_initial[kInitialBuckets] = {};
    Node** m_buckets = m_initial;
    size_t m_mask = kInitialBuckets - 1;
    size_t m_count = 0;
};

} // namespace lwipindex
