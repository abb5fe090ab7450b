// Linear index: one plain group per kind, asked in the order full, domain, keyword, the rest.
#include "domainmatch/LinearIndexMatcher.h"

#include "domainmatch/IndexGroups.h"

#include <utility>

namespace Router {

// Gives each added matcher the next id and files it in the group for its kind, creating that group
// on first use. Queries pass through the groups in a fixed order, so ids come out by kind first
// and not by adding order.
uint32_t LinearIndexMatcher::Add(MatcherPtr matcher)
{
    const uint32_t id = ++m_count;
    switch (matcher->Type()) {
    // The casts are unchecked: Type must name the matcher's real class.
    case MatcherType::Full:
        GroupOf(m_fullGroup).Add(static_cast<const FullMatcher&>(*matcher), id);
        break;
    case MatcherType::Domain:
        GroupOf(m_domainGroup).Add(static_cast<const DomainMatcher&>(*matcher), id);
        break;
    case MatcherType::Substr:
        GroupOf(m_substrGroup).Add(static_cast<const SubstrMatcher&>(*matcher), id);
        break;
    default:
        GroupOf(m_simpleGroup).Add(std::move(matcher), id);
        break;
    }
    return id;
}

IdList LinearIndexMatcher::Match(std::string_view domain) const
{
    // A kind that was never added has a null pointer here, which MatchGroups skips.
    return MatchGroups({m_fullGroup.get(), m_domainGroup.get(), m_substrGroup.get(), m_simpleGroup.get()}, domain);
}

bool LinearIndexMatcher::MatchAny(std::string_view domain) const
{
    return MatchAnyGroup({m_fullGroup.get(), m_domainGroup.get(), m_substrGroup.get(), m_simpleGroup.get()}, domain);
}

} // namespace Router
