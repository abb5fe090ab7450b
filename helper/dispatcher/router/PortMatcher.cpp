// Port entries: a range admits the ports inside it, a negated one those outside it. Under the skip
// bit every entry passes except an entry of exactly port 53, which still asks for the DNS port.
#include "dispatcher/router/PortMatcher.h"

namespace dispatcher {
namespace {

constexpr uint16_t kDnsPort = 53;

} // namespace

bool PortMatcher::Entry::admits(uint16_t port) const
{
    if (low <= port) {
        return (port <= high) != negate;
    }
    return negate;
}

PortMatcher::PortMatcher(const PortRangeList& ranges, bool isSource) : m_isSource(isSource)
{
    m_entries.reserve(ranges.size());
    for (const PortRange& range : ranges) {
        Entry entry{static_cast<uint16_t>(range.low), static_cast<uint16_t>(range.high), range.negate, false};
        entry.isDnsPort = entry.low == kDnsPort && entry.high == kDnsPort && !entry.negate;
        m_entries.push_back(entry);
    }
}

bool PortMatcher::matchesDnsPort() const
{
    for (const Entry& entry : m_entries) {
        if (entry.admits(kDnsPort)) {
            return true;
        }
    }
    return false;
}

bool PortMatcher::match(const RoutingContext& context) const
{
    const uint16_t port = m_isSource ? context.tuple.srcPort : context.tuple.dstPort;
    const uint32_t skipBit = m_isSource ? SKIP_SPORT : SKIP_DPORT;
    const bool skipped = (context.skipMask & skipBit) != 0;
    for (const Entry& entry : m_entries) {
        if ((skipped && !entry.isDnsPort) || entry.admits(port)) {
            return true;
        }
    }
    return false;
}

} // namespace dispatcher
