// Keyword matcher: the pattern anywhere in the name.
#include "domainmatch/SubstrMatcher.h"

namespace Router {

bool SubstrMatcher::Match(std::string_view domain) const
{
    return domain.find(m_pattern) != std::string_view::npos;
}

} // namespace Router
