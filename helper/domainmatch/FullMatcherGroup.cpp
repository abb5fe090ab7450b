// Exact-name group: pattern text -> ids.
#include "domainmatch/FullMatcherGroup.h"

namespace Router {

// Maps each pattern text to the list of ids added under it: a text added with ids 2 and 5 answers
// {2, 5}, and an unknown name an empty list.
FullMatcherGroup::FullMatcherGroup()
{
    m_patterns.max_load_factor(1.0f);
}

void FullMatcherGroup::Add(const FullMatcher& matcher, uint32_t id)
{
    m_patterns[matcher.PatternRef()].push_back(id);
}

IdList FullMatcherGroup::Match(std::string_view input) const
{
    const auto it = m_patterns.find(input);
    return it == m_patterns.end() ? IdList{} : it->second;
}

bool FullMatcherGroup::MatchAny(std::string_view input) const
{
    return m_patterns.find(input) != m_patterns.end();
}

} // namespace Router
