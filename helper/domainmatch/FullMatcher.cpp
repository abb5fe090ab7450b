// Whole-name matcher.
#include "domainmatch/FullMatcher.h"

namespace Router {

bool FullMatcher::Match(std::string_view domain) const
{
    return domain == m_pattern;
}

} // namespace Router
