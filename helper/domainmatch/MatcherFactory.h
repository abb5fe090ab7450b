// Turns one domain entry (type and value) into a matcher, and checks domain patterns.
#pragma once

#include "domainmatch/IMatcher.h"
#include "domainmatch/MatcherType.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Router {

// Regular expressions refused while one rule or one geosite code is built. Patterns come from
// outside, so the builder logs one line for all of them rather than one per pattern.
class RefusedPatterns {
public:
    void Add(const std::string& pattern, const std::string& reason);
    size_t Count() const { return m_count; }
    // How many were refused, and the first one with RE2's reason, printable and shortened; empty
    // when none was.
    std::string Summary() const;

private:
    size_t m_count = 0;
    std::string m_first;
    std::string m_firstReason;
};

// A matcher for the entry, or nullptr when the type is not in the table, a domain pattern is not
// acceptable or RE2 cannot parse a regular expression. Only the last is noted in `refused` (when
// given); nothing is logged here. (A pattern that parses but whose program is over RE2's memory
// bound is logged where it is compiled, and matches nothing.)
MatcherPtr NewMatcher(const TypeTable& table, int32_t domainType, const std::string& pattern,
                      RefusedPatterns* refused = nullptr);

// Letters, digits, '-' and '.' only (capitals lowered); anything else gives the empty text.
std::string NormalizeDomainPattern(std::string_view pattern);

} // namespace Router
