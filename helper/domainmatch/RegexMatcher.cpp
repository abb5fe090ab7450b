// Regular-expression matcher. Host names reach matchers lower-cased (HostName.h), and patterns
// are kept as written, so a pattern with capitals only matches where it allows them itself
// ("(?i)" or a class).
#include "domainmatch/RegexMatcher.h"

#include <utility>

namespace Router {

RE2::Options RegexMatcher::Options()
{
    // Quiet: a refused pattern is reported to the caller, which logs it once, instead of RE2
    // writing to stderr.
    RE2::Options options(RE2::Quiet);
    options.set_case_sensitive(true);
    return options;
}

RegexMatcher::RegexMatcher(std::string pattern)
    : PatternMatcher(std::move(pattern), "regex:"), m_regex(m_pattern, Options())
{
}

bool RegexMatcher::Match(std::string_view domain) const
{
    return RE2::PartialMatch(re2::StringPiece(domain.data(), domain.size()), m_regex);
}

} // namespace Router
