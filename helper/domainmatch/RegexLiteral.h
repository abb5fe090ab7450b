// The longest run of bytes that every match of a regular expression must contain, read from the
// pattern text. The regular-expression group looks for these runs in a host name first and runs
// only the expressions whose run it found, so a name is not read by thousands of expressions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Router {

// A run of plain characters, outside any group, that every match holds byte for byte. Empty when
// the pattern has no such run or uses syntax this reader does not follow (alternation at the top,
// flags, quoting, bytes from 0x80 up): the expression must then be run on every name. Never
// claims more than the pattern requires; the pattern is assumed to be one RE2 accepted.
std::string RequiredLiteral(std::string_view pattern);

// The literals one of which every match holds, for an alternation at the top of the pattern (or
// in one group that is the whole pattern): each alternative's required literal. Empty when the
// pattern is no such alternation, an alternative has no literal, or the pattern uses syntax the
// reader does not follow (as above).
std::vector<std::string> AlternativeLiterals(std::string_view pattern);

} // namespace Router
