// Class-checked look-ups for the configuration readers, on top of the JSON value classes: each
// returns nothing for a missing member and for a member of another class, so no value is ever read
// as a class it does not belong to. Also the engine's C-string view of a JSON string, its one deep
// copy and its compact JSON output, with the nesting bound that keeps those recursive walks of a
// hostile document from running the stack out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/ConfigNotes.h"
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

// A port number: an unsigned number from 0 to 65535. A larger number is refused, never cut to its
// low 16 bits (which would name some unrelated port), and noted at warn level with `name`; a value
// of another class is nothing, without a note.
std::optional<uint16_t> portValue(const JsonValue& value, std::string_view name, ConfigNotes& notes);
std::optional<uint16_t> portMember(const JsonValue& object, std::string_view name, ConfigNotes& notes);

// False when the value nests arrays and objects deeper than `limit`. Walks without recursion, so
// it may be asked about any value, however deep.
bool depthWithin(const JsonValue& value, size_t limit = kMaxJsonDepth);

// A string value's text up to its first NUL character.
std::string cText(const JsonValue& value);

// The engine's one deep copy of a value, into `to` with the target document's allocator (strings
// copied). False, leaving `to` null, for a value nested deeper than kMaxJsonDepth.
bool copy(const JsonValue& from, JsonValue& to, rapidjson::Document::AllocatorType& allocator);

// Compact JSON text of a value: no white space, members in their order. "null" for a value
// nested deeper than kMaxJsonDepth.
std::string writeCompact(const JsonValue& value);

} // namespace kvproxy::json
