// Splits one option word into blank-separated values ("a.com b.com"), with double quotes grouping
// and a backslash making a following quote or backslash literal. Pure function on outside text.
#pragma once

#include <string>
#include <vector>

namespace kvproxy {

std::vector<std::string> splitBySpace(const std::string& text);

} // namespace kvproxy
