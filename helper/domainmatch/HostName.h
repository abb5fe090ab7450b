// Host names are compared against lower-case patterns, so every name is brought to one form
// before matching: ASCII capitals lowered and one trailing dot (the DNS root, RFC 1034 3.1)
// dropped. The dispatcher does this once per flow; entry points that take names from elsewhere
// check the form first and copy only when the name needs it.
#pragma once

#include <string>
#include <string_view>

namespace Router {

// True when the name has no ASCII capital and does not end in '.'.
bool IsNormalizedHostName(std::string_view name);

// The name in matching form.
std::string NormalizeHostName(std::string_view name);

// The name in matching form without a copy when it is already in that form; otherwise the form
// is written into scratch and a view of scratch is returned.
std::string_view NormalizeHostName(std::string_view name, std::string& scratch);

} // namespace Router
