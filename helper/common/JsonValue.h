// The JSON value classes every configuration reader tests values with, the reading of a
// configuration text into a document, and the lookup of "global_config" entries.
//
// Classes: string, unsigned number (an integer 0..4294967295 written without fraction or
// exponent), signed number (an integer -2147483648..2147483647, same form), boolean, object,
// array. A value of another class is never read as that class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <rapidjson/document.h>

namespace kvproxy {

using JsonValue = rapidjson::Value;

namespace json {

inline bool isString(const JsonValue* v)
{
    return v != nullptr && v->IsString();
}
inline bool isUnsigned(const JsonValue* v)
{
    return v != nullptr && v->IsUint();
}
inline bool isSigned(const JsonValue* v)
{
    return v != nullptr && v->IsInt();
}
inline bool isBool(const JsonValue* v)
{
    return v != nullptr && v->IsBool();
}
inline bool isTrue(const JsonValue* v)
{
    return v != nullptr && v->IsTrue();
}
inline bool isObject(const JsonValue* v)
{
    return v != nullptr && v->IsObject();
}
inline bool isArray(const JsonValue* v)
{
    return v != nullptr && v->IsArray();
}

// The member of that name, or nullptr when the value is no object or has no such member. A
// member whose value is null is present.
const JsonValue* member(const JsonValue* object, std::string_view name);
inline const JsonValue* member(const JsonValue& object, std::string_view name)
{
    return member(&object, name);
}
// The object, or an empty object when `value` is null or no object.
inline const JsonValue& objectOrEmpty(const JsonValue* value)
{
    static const JsonValue kEmpty(rapidjson::kObjectType);
    return value != nullptr && value->IsObject() ? *value : kEmpty;
}

inline bool has(const JsonValue* object, std::string_view name)
{
    return member(object, name) != nullptr;
}

// A 32-bit value read from an unsigned or a signed number.
inline uint32_t toU32(const JsonValue& v)
{
    return v.IsUint() ? v.GetUint() : static_cast<uint32_t>(v.GetInt());
}

} // namespace json

// Documents that nest arrays and objects deeper than this are refused: copying and writing a value
// recurse once per level, and a hostile document 100,000 levels deep would run the stack out.
// Every configuration document the app builds stays far below it.
constexpr size_t kMaxJsonDepth = 256;

// How a configuration text was read.
enum class JsonText { Parsed, NotJson, TooDeep };

// Parses a configuration text: a leading UTF-8 byte-order mark (or any leading part of one) is
// skipped; text that is not one JSON document, or that nests deeper than kMaxJsonDepth, leaves
// the document as an object without members, so the first required lookup reports the key
// missing. The caller decides what to log about a refused text.
JsonText parseConfigText(std::string_view text, rapidjson::Document& document);

// False when the text nests arrays and objects deeper than `limit` (brackets inside strings do
// not count).
bool nestingWithin(std::string_view text, size_t limit = kMaxJsonDepth);

// The value of the first "global_config" entry whose "key" equals the name; a matching entry
// without "value" gives a null value. nullptr when no entry matches. The result points into the
// root's document.
const JsonValue* getGlobalConfigValue(const JsonValue& root, std::string_view name);

} // namespace kvproxy
