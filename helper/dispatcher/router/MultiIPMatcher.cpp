// Address and geoip condition. Configured addresses and networks are tested first; only addresses
// they do not cover are looked up in the geoip database, and those answers are remembered in a
// bounded cache.
#include "dispatcher/router/MultiIPMatcher.h"

#include <algorithm>

#include "common/AddressText.h"
#include "common/FarloLog.h"
#include "common/Singleton.h"
#include "dispatcher/router/AddressEntry.h"
#include "dispatcher/router/SingleMmdbAdapterWrapper.h"

namespace dispatcher {
namespace {

const std::string kGeoipPrefix = "geoip:";

std::string dottedText(uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

} // namespace

std::shared_ptr<MultiIPMatcher> MultiIPMatcher::build(const std::vector<std::string>& entries, bool isSource,
                                                      std::string& error, size_t cacheCapacity)
{
    std::shared_ptr<MultiIPMatcher> matcher(new MultiIPMatcher(isSource, cacheCapacity));
    for (const std::string& entry : entries) {
        if (!matcher->addEntry(entry, error)) {
            error = "\"" + entry + "\": " + error;
            return nullptr;
        }
    }
    std::sort(matcher->m_prefixLengths.begin(), matcher->m_prefixLengths.end(), std::greater<>());
    return matcher;
}

bool MultiIPMatcher::addEntry(const std::string& text, std::string& error)
{
    if (text.empty()) {
        return true;
    }
    if (text.compare(0, kGeoipPrefix.size(), kGeoipPrefix) == 0) {
        std::string code = text.substr(kGeoipPrefix.size());
        if (!code.empty() && code[0] == '!') {
            m_excludedGeoipCodes.insert(code.substr(1));
        } else {
            m_geoipCodes.insert(std::move(code));
        }
        return true;
    }
    AddressEntry entry;
    if (!parseAddressEntry(text, entry, error)) {
        return false;
    }
    if (entry.kind == AddressEntry::Ipv6) {
        // Flows are judged by their IPv4 addresses only; an IPv6 entry is valid but never matches.
        KV_LOG_DEBUG("address entry %s is IPv6 and matches no flow", text.c_str());
        return true;
    }
    if (entry.prefixLength == 32) {
        m_singles.insert(entry.address);
        return true;
    }
    // A network of address 0 or prefix 0 would take every flow; it is not stored.
    if (entry.address == 0 || entry.prefixLength == 0) {
        return true;
    }
    if (m_networks[entry.prefixLength].empty()) {
        m_prefixLengths.push_back(entry.prefixLength);
    }
    m_networks[entry.prefixLength].insert(entry.address);
    return true;
}

bool MultiIPMatcher::match(const RoutingContext& context) const
{
    const uint32_t skipBit = m_isSource ? SKIP_SIP : SKIP_DIP;
    if ((context.skipMask & skipBit) != 0) {
        return true;
    }
    return matchAddress(m_isSource ? context.tuple.srcIp : context.tuple.dstIp);
}

bool MultiIPMatcher::matchNetwork(uint32_t address) const
{
    for (uint8_t prefixLength : m_prefixLengths) {
        if (m_networks[prefixLength].count(address & kvproxy::prefixLenToNetmask(prefixLength)) != 0) {
            return true;
        }
    }
    return false;
}

bool MultiIPMatcher::matchAddress(uint32_t address) const
{
    if (m_singles.count(address) != 0 || matchNetwork(address)) {
        return true;
    }
    if (m_geoipCodes.empty() && m_excludedGeoipCodes.empty()) {
        return false;
    }
    if (std::optional<bool> known = m_geoipCache.find(address)) {
        return *known;
    }
    const bool matched = matchGeoip(address);
    m_geoipCache.remember(address, matched);
    return matched;
}

bool MultiIPMatcher::matchGeoip(uint32_t address) const
{
    const std::string text = dottedText(address);
    std::string code;
    if (kvproxy::MmdbAdapter* adapter = kvproxy::Singleton<kvproxy::SingleMmdbAdapterWrapper>::instance()->adapter()) {
        code = adapter->lookUp(text);
    }
    if (code.empty()) {
        // Addresses the database does not know carry the code "null", which rules may name.
        code = "null";
        KV_LOG_DEBUG("ip %x, string %s, geoip %s", address, text.c_str(), code.c_str());
    }
    if (m_geoipCodes.count(code) != 0) {
        return true;
    }
    if (m_excludedGeoipCodes.empty()) {
        return false;
    }
    return m_excludedGeoipCodes.count(code) == 0;
}

} // namespace dispatcher
