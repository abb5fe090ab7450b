// Class-checked look-ups and text helpers of the configuration readers.
#include "common/JsonLookup.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace kvproxy::json {

const JsonValue* objectMember(const JsonValue& object, std::string_view name)
{
    const JsonValue* value = member(object, name);
    return isObject(value) ? value : nullptr;
}

const JsonValue* arrayMember(const JsonValue& object, std::string_view name)
{
    const JsonValue* value = member(object, name);
    return isArray(value) ? value : nullptr;
}

const JsonValue* stringMember(const JsonValue& object, std::string_view name)
{
    const JsonValue* value = member(object, name);
    return isString(value) ? value : nullptr;
}

std::optional<uint32_t> unsignedMember(const JsonValue& object, std::string_view name)
{
    const JsonValue* value = member(object, name);
    return isUnsigned(value) ? std::optional<uint32_t>(value->GetUint()) : std::nullopt;
}

std::optional<int32_t> signedMember(const JsonValue& object, std::string_view name)
{
    const JsonValue* value = member(object, name);
    return isSigned(value) ? std::optional<int32_t>(value->GetInt()) : std::nullopt;
}

std::optional<bool> boolMember(const JsonValue& object, std::string_view name)
{
    const JsonValue* value = member(object, name);
    return isBool(value) ? std::optional<bool>(value->GetBool()) : std::nullopt;
}

std::optional<std::string> textMember(const JsonValue& object, std::string_view name)
{
    const JsonValue* value = stringMember(object, name);
    return value != nullptr ? std::optional<std::string>(cText(*value)) : std::nullopt;
}

bool nestingWithin(std::string_view text, size_t limit)
{
    size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

std::string cText(const JsonValue& value)
{
    return std::string(value.GetString());
}

std::string writeCompact(const JsonValue& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace kvproxy::json
