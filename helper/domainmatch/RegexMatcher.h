// Matcher for a regular expression searched anywhere in the host name. RE2 matches in time linear
// in the name and the pattern, so a pattern from a geosite file cannot stall the engine thread
// however it is written (nested quantifiers backtrack exponentially in Perl-style engines).
#pragma once

#include "domainmatch/PatternMatcher.h"

#include <re2/re2.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace Router {

class RegexMatcher final : public PatternMatcher {
public:
    // Parses the pattern as written (RE2 syntax, case-sensitive). A pattern RE2 refuses gives a
    // matcher that matches nothing; check Ok before using it. The program is compiled at the
    // first Match only: the perfect-hash index compiles its patterns into sets of its own and
    // never asks the matcher, and compiling each one twice was a quarter of a large code's build.
    explicit RegexMatcher(std::string pattern);

    // The options every regular expression of a domain rule is compiled with, alone or in a set.
    static RE2::Options Options();
    // Logs that RE2 refused to compile a pattern it had parsed (its program is over the memory
    // bound), printable and shortened.
    static void LogRefused(const std::string& pattern, const std::string& reason);

    bool Ok() const { return m_error.empty(); }
    // RE2's reason for refusing the pattern; empty when Ok.
    const std::string& Error() const { return m_error; }

    // IMatcher
    MatcherType Type() const override { return MatcherType::Regex; }
    bool Match(std::string_view domain) const override;

private:
    std::string m_error;
    mutable std::once_flag m_compiled;
    mutable std::unique_ptr<RE2> m_regex; // set once, under m_compiled; null when refused
};

} // namespace Router
