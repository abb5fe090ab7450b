// Perfect-hash index: full and domain patterns hashed, keywords in an automaton, regular
// expressions in RE2 sets; groups asked in that order, the costliest last (keywords beyond the
// automaton's bound, asked one by one, come before the regular expressions).
#include "domainmatch/MphIndexMatcher.h"

#include "domainmatch/IndexGroups.h"

#include <utility>

namespace Router {

uint32_t MphIndexMatcher::Add(MatcherPtr matcher)
{
    const uint32_t id = ++m_count;
    switch (matcher->Type()) {
    case MatcherType::Full:
        GroupOf(m_hashGroup).AddFullMatcher(static_cast<const FullMatcher&>(*matcher), id);
        break;
    case MatcherType::Domain:
        GroupOf(m_hashGroup).AddDomainMatcher(static_cast<const DomainMatcher&>(*matcher), id);
        break;
    case MatcherType::Substr: {
        const auto& keyword = static_cast<const SubstrMatcher&>(*matcher);
        const size_t nodes = m_automatonGroup ? m_automatonGroup->NodeCount() : 1;
        if (nodes + keyword.PatternRef().size() <= m_maxAutomatonNodes) {
            GroupOf(m_automatonGroup).Add(keyword, id);
        } else {
            // Bounded memory for hostile keyword lists; same answers, found more slowly.
            GroupOf(m_simpleGroup).Add(std::move(matcher), id);
        }
        break;
    }
    case MatcherType::Regex:
        GroupOf(m_regexGroup).Add(static_cast<const RegexMatcher&>(*matcher), id);
        break;
    default:
        GroupOf(m_simpleGroup).Add(std::move(matcher), id);
        break;
    }
    return id;
}

bool MphIndexMatcher::Build()
{
    if (m_hashGroup) {
        m_hashGroup->Build();
    }
    if (m_automatonGroup) {
        m_automatonGroup->Build();
    }
    if (m_regexGroup) {
        m_regexGroup->Build();
    }
    return true;
}

IdList MphIndexMatcher::Match(std::string_view domain) const
{
    return MatchGroups({m_hashGroup.get(), m_automatonGroup.get(), m_simpleGroup.get(), m_regexGroup.get()}, domain);
}

bool MphIndexMatcher::MatchAny(std::string_view domain) const
{
    return MatchAnyGroup({m_hashGroup.get(), m_automatonGroup.get(), m_simpleGroup.get(), m_regexGroup.get()}, domain);
}

} // namespace Router
