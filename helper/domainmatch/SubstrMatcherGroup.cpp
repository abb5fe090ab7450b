// Keyword group tested pattern by pattern.
#include "domainmatch/SubstrMatcherGroup.h"

namespace Router {

// Searches the input for each stored keyword in turn, with m_patterns and m_ids kept parallel:
// entry i of one belongs to entry i of the other.
void SubstrMatcherGroup::Add(const SubstrMatcher& matcher, uint32_t id)
{
    m_patterns.push_back(matcher.PatternRef());
    m_ids.push_back(id);
}

IdList SubstrMatcherGroup::Match(std::string_view input) const
{
    IdList out;
    if (m_patterns.empty()) {
        return out;
    }
    out.reserve(5);
    for (size_t i = 0; i < m_patterns.size(); ++i) {
        // An empty keyword is found at offset 0 of any input, so its id is always reported.
        if (input.find(m_patterns[i]) != std::string_view::npos) {
            out.push_back(m_ids[i]);
        }
    }
    return out;
}

bool SubstrMatcherGroup::MatchAny(std::string_view input) const
{
    for (const std::string& pattern : m_patterns) {
        if (input.find(pattern) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

} // namespace Router
