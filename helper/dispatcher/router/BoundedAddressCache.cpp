// Two-generation bounded cache of per-address answers.
#include "dispatcher/router/BoundedAddressCache.h"

namespace dispatcher {

// Searches the young generation first, because an address remembered again after a swap can sit in
// both and the young answer is newer.
std::optional<bool> BoundedAddressCache::find(uint32_t address) const
{
    if (auto it = m_young.find(address); it != m_young.end()) {
        return it->second;
    }
    if (auto it = m_old.find(address); it != m_old.end()) {
        return it->second;
    }
    return std::nullopt;
}

void BoundedAddressCache::remember(uint32_t address, bool matched)
{
    // Overwriting a young entry needs no room. With capacity 2, a third distinct address triggers
    // the swap.
    if (m_young.size() >= m_capacity && m_young.find(address) == m_young.end()) {
        m_old = std::move(m_young);
        m_young.clear();
    }
    m_young[address] = matched;
}

size_t BoundedAddressCache::size() const
{
    return m_young.size() + m_old.size();
}

} // namespace dispatcher
