// The file form of a stored dictionary: a JSON object whose values are strings, 32-bit integers,
// arrays and objects. The configuration store keeps the dictionaries that Linux has no system
// place for (proxies, recorded originals) in such files.
#pragma once

#include <optional>
#include <string>

#include "platform/store/PropertyValue.h"

namespace platform {

std::string renderPropertyFile(const PropertyDict& dict);

// Nothing when the text is not such an object, holds another kind of value (true, null, 1.5, a
// number beyond 32 bits) or nests deeper than the store ever writes. Pure.
std::optional<PropertyDict> parsePropertyFile(const std::string& text);

} // namespace platform
