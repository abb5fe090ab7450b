// Matcher for a regular expression searched anywhere in the host name (Perl syntax, Boost.Regex,
// letters without regard to case).
#pragma once

#include "domainmatch/PatternMatcher.h"

#include <boost/regex.hpp>

#include <string>
#include <string_view>

namespace Router {

class RegexMatcher final : public PatternMatcher {
public:
    // Throws boost::regex_error when the pattern does not compile.
    explicit RegexMatcher(std::string pattern);

    // IMatcher
    MatcherType Type() const override { return MatcherType::Regex; }
    // A search that exceeds Boost.Regex's complexity bound counts as no match.
    bool Match(std::string_view domain) const override;

private:
    boost::regex m_regex;
};

} // namespace Router
