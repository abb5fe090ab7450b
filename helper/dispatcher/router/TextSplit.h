// Splitting of rule texts: pieces between delimiters, trimmed of blanks, empty pieces dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dispatcher {

std::string trimBlanks(std::string_view text);
std::vector<std::string> splitTrimmed(std::string_view text, std::string_view delimiter);
// The decimal digits at the start of text (no sign, no blanks), saturated at UINT32_MAX; false
// when text does not start with a digit.
bool leadingDecimal(std::string_view text, uint32_t& value);

} // namespace dispatcher
