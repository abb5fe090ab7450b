// Whole-name matcher.
#include "domainmatch/FullMatcher.h"

#include <utility>

namespace Router {

FullMatcher::FullMatcher(std::string pattern) : m_pattern(std::move(pattern))
{
}

std::string FullMatcher::String() const
{
    return "full:" + m_pattern;
}

bool FullMatcher::Match(std::string_view domain) const
{
    return domain == m_pattern;
}

} // namespace Router
