// Remembers recent per-address answers (geoip decisions) in a bounded amount of memory. Two
// generations: answers go into the young one; when it is full the old one is dropped and the
// young one takes its place, so at most 2 x capacity addresses are held, and recently used ones
// survive. No lock: like the rest of the dispatcher it is used from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

namespace dispatcher {

class BoundedAddressCache {
public:
    explicit BoundedAddressCache(size_t capacity) : m_capacity(capacity == 0 ? 1 : capacity) {}

    std::optional<bool> find(uint32_t address) const;
    void remember(uint32_t address, bool matched);
    size_t size() const;

private:
    size_t m_capacity;
    std::unordered_map<uint32_t, bool> m_young;
    std::unordered_map<uint32_t, bool> m_old;
};

} // namespace dispatcher
