// Reading an array of strings from a configuration section into an ordered set of texts, taking
// the first non-empty element as a server address when asked to.
#pragma once

#include <set>
#include <string>

#include "common/JsonValue.h"

namespace kvproxy {

// False when `object` has no member `key` or it is not an array; nothing is changed then.
// Otherwise every string element is inserted into `values` (each text once) and, while `first` is
// empty and `keepFirst` is set, an element's text also becomes `first`. Elements that are not
// strings are skipped: an address list holds texts only.
bool readStringArray(std::set<std::string>& values, std::string& first, const JsonValue& object, const char* key,
                     bool keepFirst);

} // namespace kvproxy
