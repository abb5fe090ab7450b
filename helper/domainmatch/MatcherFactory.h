// Turns one domain entry (type and value) into a matcher, and checks domain patterns.
#pragma once

#include "domainmatch/IMatcher.h"
#include "domainmatch/MatcherType.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Router {

// A matcher for the entry, or nullptr when the type is not in the table, a domain pattern is not
// acceptable or a regular expression does not compile. Nothing is logged.
MatcherPtr NewMatcher(const TypeTable& table, int32_t domainType, const std::string& pattern);

// Letters, digits, '-' and '.' only (capitals lowered); anything else gives the empty text.
std::string NormalizeDomainPattern(std::string_view pattern);

} // namespace Router
