// Keyword matcher: the pattern anywhere in the name.
#include "domainmatch/SubstrMatcher.h"

#include <utility>

namespace Router {

SubstrMatcher::SubstrMatcher(std::string pattern) : m_pattern(std::move(pattern))
{
}

std::string SubstrMatcher::String() const
{
    return "keyword:" + m_pattern;
}

bool SubstrMatcher::Match(std::string_view domain) const
{
    return domain.find(m_pattern) != std::string_view::npos;
}

} // namespace Router
