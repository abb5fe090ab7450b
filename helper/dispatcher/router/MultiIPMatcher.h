// Condition on the destination ("dip") or source ("sip") address: single addresses, networks,
// and geoip country codes to include ("geoip:CN") or exclude ("geoip:!CN").
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "dispatcher/router/BoundedAddressCache.h"
#include "dispatcher/router/Condition.h"

namespace dispatcher {

class MultiIPMatcher : public Condition {
public:
    // Most addresses whose geoip decision one matcher remembers (per generation).
    static constexpr size_t kGeoipCacheCapacity = 4096;

    // The matcher, or null with the reason in error when an entry is not a valid address, network
    // or geoip code; the rule that holds it is then refused as a whole.
    static std::shared_ptr<MultiIPMatcher> build(const std::vector<std::string>& entries, bool isSource,
                                                 std::string& error, size_t cacheCapacity = kGeoipCacheCapacity);

    // Condition
    bool match(const RoutingContext& context) const override;

    // The full test of a host-order IPv4 address.
    bool matchAddress(uint32_t address) const;
    size_t cachedAddresses() const { return m_geoipCache.size(); }

private:
    MultiIPMatcher(bool isSource, size_t cacheCapacity) : m_isSource(isSource), m_geoipCache(cacheCapacity) {}

    bool addEntry(const std::string& text, std::string& error);
    bool matchNetwork(uint32_t address) const;
    bool matchGeoip(uint32_t address) const;

    bool m_isSource;
    std::unordered_set<uint32_t> m_singles;
    // Networks by prefix length (1..32), keyed by their network address; every stored network
    // stands on its own, also beside another with the same address and a different length.
    std::array<std::unordered_set<uint32_t>, 33> m_networks;
    std::vector<uint8_t> m_prefixLengths; // the lengths in use, longest first
    std::unordered_set<std::string> m_geoipCodes;
    std::unordered_set<std::string> m_excludedGeoipCodes;
    mutable BoundedAddressCache m_geoipCache;
};

} // namespace dispatcher
