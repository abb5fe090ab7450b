// Interned texts in one block, found again through a linear-probing index of their numbers.
#include "domainmatch/TextTable.h"

#include "domainmatch/KeyedHash.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

namespace Router {

// Gives each distinct text a number and finds it again by hash. The caller appends a candidate to
// the block and Intern either keeps it or cuts it off. m_start begins with two zeros, so text 0 is
// empty and each later text adds just its end offset.
TextTable::TextTable() : m_start{0, 0}, m_hashes{0}
{
}

void TextTable::Reserve(size_t texts, size_t bytes)
{
    m_block.reserve(bytes);
    m_start.reserve(texts + 2);
    m_hashes.reserve(texts + 1);
    size_t size = 16;
    // The size stays a power of two, as the probe mask requires; 100 texts give 256 entries, since
    // 404 is over 128 * 3.
    while ((texts + 1) * 4 > size * 3) {
        size *= 2;
    }
    if (size > m_index.size()) {
        Rehash(size);
    }
}

uint32_t TextTable::Hash(std::string_view text)
{
    return static_cast<uint32_t>(KeyedHash(text));
}

uint32_t TextTable::Find(std::string_view text) const
{
    return Find(text, Hash(text));
}

uint32_t TextTable::Find(std::string_view text, uint32_t hash) const
{
    if (m_index.empty()) {
        return 0;
    }
    const size_t mask = m_index.size() - 1;
    // Ends because the index always keeps free entries; reaching one means the text is not held.
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const uint32_t n = m_index[i];
        if (n == 0 || (m_hashes[n] == hash && Text(n) == text)) {
            return n;
        }
    }
}

void TextTable::Insert(uint32_t n)
{
    const size_t mask = m_index.size() - 1;
    size_t i = m_hashes[n] & mask;
    while (m_index[i] != 0) {
        i = (i + 1) & mask;
    }
    m_index[i] = n;
}

void TextTable::Rehash(size_t size)
{
    m_index.assign(size, 0);
    for (uint32_t n = 1; n < Count(); ++n) {
        Insert(n);
    }
}

uint32_t TextTable::Intern(size_t begin)
{
    const std::string_view text(m_block.data() + begin, m_block.size() - begin);
    const uint32_t hash = Hash(text);
    if (const uint32_t n = Find(text, hash); n != 0) {
        m_block.resize(begin);
        return n;
    }
    if (m_block.size() > std::numeric_limits<uint32_t>::max() || Count() == std::numeric_limits<uint32_t>::max()) {
        m_block.resize(begin);
        return 0;
    }
    const uint32_t n = Count();
    m_hashes.push_back(hash);
    m_start.push_back(static_cast<uint32_t>(m_block.size()));
    // With 16 entries, text 11 still fits (48 against 48) and text 12 doubles the index. Rehash
    // inserts the new text as well, so Insert runs only in the other branch.
    if ((size_t{n} + 1) * 4 > m_index.size() * 3) {
        Rehash(std::max<size_t>(16, m_index.size() * 2));
    } else {
        Insert(n);
    }
    return n;
}

std::vector<uint32_t> TextTable::ReleaseIndex()
{
    // Leaves the index empty, so Find answers 0 for every text until RebuildIndex.
    return std::exchange(m_index, {});
}

std::vector<uint32_t> TextTable::ReleaseHashes()
{
    return std::exchange(m_hashes, {});
}

void TextTable::RebuildIndex()
{
    // The hashes may have been released, so they are computed again from the block before Rehash
    // reads them.
    m_hashes.resize(Count());
    for (uint32_t n = 1; n < Count(); ++n) {
        m_hashes[n] = Hash(Text(n));
    }
    size_t size = 16;
    while ((size_t{Count()} + 1) * 4 > size * 3) {
        size *= 2;
    }
    Rehash(size);
}

} // namespace Router
