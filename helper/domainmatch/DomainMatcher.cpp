// Domain-and-subdomains matcher: the name ends with the pattern at a label boundary.
#include "domainmatch/DomainMatcher.h"

namespace Router {

bool DomainMatcher::Match(std::string_view domain) const
{
    const size_t d = domain.size();
    const size_t p = m_pattern.size();
    if (d < p || domain.substr(d - p) != m_pattern) {
        return false;
    }
    return d == p || domain[d - p - 1] == '.';
}

} // namespace Router
