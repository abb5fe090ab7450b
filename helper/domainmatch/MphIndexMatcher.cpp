// Perfect-hash index: full and domain patterns hashed, keywords in an automaton, regular
// expressions in RE2 sets; groups asked in that order, the costliest last (keywords beyond the
// automaton's bound, asked one by one, come before the regular expressions).
#include "domainmatch/MphIndexMatcher.h"

#include "domainmatch/IndexGroups.h"

#include <utility>

namespace Router {

void MphIndexMatcher::Reserve(size_t patterns, size_t bytes)
{
    m_reservePatterns = patterns;
    m_reserveBytes = bytes;
    if (m_hashGroup) {
        m_hashGroup->Reserve(patterns, bytes);
    }
}

MphMatcherGroup& MphIndexMatcher::HashGroup()
{
    if (!m_hashGroup) {
        m_hashGroup = std::make_shared<MphMatcherGroup>();
        m_hashGroup->Reserve(m_reservePatterns, m_reserveBytes);
    }
    return *m_hashGroup;
}

uint32_t MphIndexMatcher::Add(MatcherPtr matcher)
{
    const uint32_t id = ++m_count;
    switch (matcher->Type()) {
    case MatcherType::Full:
        HashGroup().AddFullMatcher(static_cast<const FullMatcher&>(*matcher), id);
        break;
    case MatcherType::Domain:
        HashGroup().AddDomainMatcher(static_cast<const DomainMatcher&>(*matcher), id);
        break;
    case MatcherType::Substr: {
        const auto& keyword = static_cast<const SubstrMatcher&>(*matcher);
        // Counted in nodes, not bytes: keywords that share their endings share nodes.
        const size_t nodes = m_automatonGroup ? m_automatonGroup->NodeCount() : 1;
        const size_t added =
            m_automatonGroup ? m_automatonGroup->NodesToAdd(keyword.PatternRef()) : keyword.PatternRef().size();
        if (nodes + added <= m_maxAutomatonNodes) {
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
