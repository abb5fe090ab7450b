// Distinct byte strings numbered in order of first appearance, stored side by side in one block
// with an open-addressing index. Text 0 is the empty string and stands for "none". The
// perfect-hash group keeps its rule texts here: a 100,000-rule geosite code would otherwise
// take one allocation per text, and on a host where a fresh page costs tens of microseconds the
// memory first touched is most of a build's time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Router {

class TextTable {
public:
    TextTable();

    // Room for this many texts of this many bytes together, made at once: the block is not copied
    // as it grows and the index not rebuilt at every doubling.
    void Reserve(size_t texts, size_t bytes);
    // The block. The caller appends one candidate text to it, then calls Intern.
    std::string& Block() { return m_block; }
    // Takes the text appended from `begin` on: the number of an equal text already held (the
    // copy is taken back off), or a new number. 0 when the block would pass 4 GiB, a size no
    // geosite file that fits in memory reaches; the text is then not held.
    uint32_t Intern(size_t begin);

    // Number of the text, 0 when it is not held. Needs the index (see ReleaseIndex).
    uint32_t Find(std::string_view text) const;
    std::string_view Text(uint32_t n) const { return {m_block.data() + m_start[n], m_start[n + 1] - m_start[n]}; }
    // Texts held, the empty text 0 included.
    uint32_t Count() const { return static_cast<uint32_t>(m_start.size() - 1); }

    // Hand the index's buffers to the caller once no more texts are added, so that their pages
    // serve other tables; Find needs RebuildIndex afterwards. The index has at least one entry
    // per text, and the hashes one per text number (0 included).
    std::vector<uint32_t> ReleaseIndex();
    std::vector<uint32_t> ReleaseHashes();
    void RebuildIndex();

private:
    static uint32_t Hash(std::string_view text);
    uint32_t Find(std::string_view text, uint32_t hash) const;
    void Insert(uint32_t n);
    void Rehash(size_t size);

    std::string m_block;
    // Text n is m_block[m_start[n], m_start[n + 1]).
    std::vector<uint32_t> m_start;
    // Text numbers by hash, 0 for a free entry; at most three quarters full. A probe compares
    // the hash kept for each text before the text itself.
    std::vector<uint32_t> m_index;
    std::vector<uint32_t> m_hashes;
};

} // namespace Router
