// Regular-expression matcher. Patterns come from geosite files and configuration, so a pattern
// may be built to backtrack without end; Boost.Regex then stops with an exception, which must
// not reach the packet path. Host names are case-insensitive (RFC 4343) and reach matchers
// lower-cased, so expressions are compiled without regard to case: "^Ads" still finds "ads1.x".
#include "domainmatch/RegexMatcher.h"

#include <stdexcept>
#include <utility>

namespace Router {

RegexMatcher::RegexMatcher(std::string pattern)
    : PatternMatcher(std::move(pattern), "regex:"), m_regex(m_pattern, boost::regex::perl | boost::regex::icase)
{
}

bool RegexMatcher::Match(std::string_view domain) const
{
    try {
        return boost::regex_search(domain.begin(), domain.end(), m_regex);
    } catch (const std::runtime_error&) {
        // Complexity or memory bound exceeded: treat the name as not matching.
        return false;
    }
}

} // namespace Router
