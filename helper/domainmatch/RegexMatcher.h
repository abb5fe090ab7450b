// Matcher for a regular expression searched anywhere in the host name. RE2 matches in time linear
// in the name and the pattern, so a pattern from a geosite file cannot stall the engine thread
// however it is written (nested quantifiers backtrack exponentially in Perl-style engines).
#pragma once

#include "domainmatch/PatternMatcher.h"

#include <re2/re2.h>

#include <string>
#include <string_view>

namespace Router {

class RegexMatcher final : public PatternMatcher {
public:
    // Compiles the pattern as written (RE2 syntax, case-sensitive). A pattern RE2 refuses gives
    // a matcher that matches nothing; check Ok before using it.
    explicit RegexMatcher(std::string pattern);

    // The options every regular expression of a domain rule is compiled with, alone or in a set.
    static RE2::Options Options();

    bool Ok() const { return m_regex.ok(); }
    // RE2's reason for refusing the pattern; empty when Ok.
    const std::string& Error() const { return m_regex.error(); }

    // IMatcher
    MatcherType Type() const override { return MatcherType::Regex; }
    bool Match(std::string_view domain) const override;

private:
    RE2 m_regex;
};

} // namespace Router
