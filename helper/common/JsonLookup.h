// Class-checked look-ups for the configuration readers, on top of the JSON value classes: each
// returns nothing for a missing member and for a member of another class, so no value is ever read
// as a class it does not belong to. Also the engine's C-string view of a JSON string and compact
// JSON output, with a nesting bound that keeps the recursive walks of a hostile document (copy,
// write) from running the stack out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/JsonValue.h"

namespace kvproxy::json {

const JsonValue* objectMember(const JsonValue& object, std::string_view name);
const JsonValue* arrayMember(const JsonValue& object, std::string_view name);
const JsonValue* stringMember(const JsonValue& object, std::string_view name);
std::optional<uint32_t> unsignedMember(const JsonValue& object, std::string_view name);
std::optional<int32_t> signedMember(const JsonValue& object, std::string_view name);
std::optional<bool> boolMember(const JsonValue& object, std::string_view name);
// The text of a string member up to its first NUL character.
std::optional<std::string> textMember(const JsonValue& object, std::string_view name);

// Documents nested deeper than this are treated as not valid JSON by the readers that copy or
// write them; every configuration document the app builds stays far below it.
constexpr size_t kMaxCopyDepth = 256;

// False when the text nests arrays and objects deeper than `limit` (brackets inside strings do
// not count).
bool nestingWithin(std::string_view text, size_t limit = kMaxCopyDepth);

// A string value's text up to its first NUL character.
std::string cText(const JsonValue& value);

// Compact JSON text of a value: no white space, members in their order.
std::string writeCompact(const JsonValue& value);

} // namespace kvproxy::json
