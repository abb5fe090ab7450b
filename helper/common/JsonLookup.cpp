// Class-checked look-ups and text helpers of the configuration readers.
#include "common/JsonLookup.h"

#include <utility>
#include <vector>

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

// The getter runs only after the class check, since RapidJSON's getters assert the type; the other
// typed look-ups keep the same order.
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

std::optional<uint16_t> portValue(const JsonValue& value, std::string_view name, ConfigNotes& notes)
{
    // Negative numbers and fractions fail this test, so -1 or 80.5 gives nothing and leaves no
    // note.
    if (!value.IsUint()) {
        return std::nullopt;
    }
    // For example, 65535 passes, while 70000 is noted and refused; the cast below would have
    // turned it into 4464.
    if (value.GetUint() > 0xFFFF) {
        // The name is a view that need not end in a NUL, so its length is passed as the precision,
        // which printf takes as an int.
        notes.addf(NoteLevel::Warn, "%.*s %u is not a port (above 65535), refused", static_cast<int>(name.size()),
                   name.data(), value.GetUint());
        return std::nullopt;
    }
    return static_cast<uint16_t>(value.GetUint());
}

std::optional<uint16_t> portMember(const JsonValue& object, std::string_view name, ConfigNotes& notes)
{
    const JsonValue* value = member(object, name);
    return value != nullptr ? portValue(*value, name, notes) : std::nullopt;
}

std::string cText(const JsonValue& value)
{
    // Building from the bare pointer is what stops at the first NUL: a value of "ab", NUL, "cd"
    // gives "ab". The value must be a string, as GetString asserts it.
    return std::string(value.GetString());
}

bool depthWithin(const JsonValue& value, size_t limit)
{
    // Each entry: a container and the depth it sits at (the value itself is at depth 1).
    std::vector<std::pair<const JsonValue*, size_t>> pending;
    // Only containers are queued, so a plain number or string passes under any limit. For [[1]]
    // the outer array has depth 1 and the inner one 2: limit 2 accepts it, limit 1 does not.
    if (value.IsObject() || value.IsArray()) {
        pending.emplace_back(&value, 1);
    }
    while (!pending.empty()) {
        // Named copies, not a structured binding: the lambda below captures the depth.
        const JsonValue* const container = pending.back().first;
        const size_t depth = pending.back().second;
        // Popped before the children are visited, because they are pushed onto the same vector,
        // whose growth would also invalidate a reference to this entry.
        pending.pop_back();
        if (depth > limit) {
            return false;
        }
        auto visit = [&](const JsonValue& child) {
            if (child.IsObject() || child.IsArray()) {
                pending.emplace_back(&child, depth + 1);
            }
        };
        if (container->IsObject()) {
            for (const auto& member : container->GetObject()) {
                visit(member.value);
            }
        } else {
            for (const JsonValue& element : container->GetArray()) {
                visit(element);
            }
        }
    }
    return true;
}

namespace {

// Recursion is bounded: the caller checked the depth first.
void copyValue(const JsonValue& from, JsonValue& to, rapidjson::Document::AllocatorType& allocator)
{
    switch (from.GetType()) {
    case rapidjson::kObjectType:
        to.SetObject();
        for (const auto& member : from.GetObject()) {
            // Name and text are copied with their explicit length, so embedded NULs survive here,
            // unlike in cText, and the copy does not depend on the source document's memory.
            JsonValue name(member.name.GetString(), member.name.GetStringLength(), allocator);
            JsonValue value;
            copyValue(member.value, value, allocator);
            // AddMember moves both values into the object and leaves them null, so each round
            // builds fresh ones.
            to.AddMember(name, value, allocator);
        }
        return;
    case rapidjson::kArrayType:
        to.SetArray();
        // Room for all elements is taken once, so PushBack does not have to grow the array.
        to.Reserve(from.Size(), allocator);
        for (const JsonValue& element : from.GetArray()) {
            JsonValue value;
            copyValue(element, value, allocator);
            to.PushBack(value, allocator);
        }
        return;
    case rapidjson::kStringType:
        to.SetString(from.GetString(), from.GetStringLength(), allocator);
        return;
    case rapidjson::kNumberType:
        // The narrowest type that fits is tried first and double last, so integers stay exact:
        // 3000000000 fails IsInt and is stored by SetUint. A non-negative value stored by SetInt
        // still answers IsUint, which portValue relies on.
        if (from.IsInt()) {
            to.SetInt(from.GetInt());
        } else if (from.IsUint()) {
            to.SetUint(from.GetUint());
        } else if (from.IsInt64()) {
            to.SetInt64(from.GetInt64());
        } else if (from.IsUint64()) {
            to.SetUint64(from.GetUint64());
        } else {
            to.SetDouble(from.GetDouble());
        }
        return;
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
        to.SetBool(from.GetBool());
        return;
    case rapidjson::kNullType:
        to.SetNull();
        return;
    }
}

} // namespace

bool copy(const JsonValue& from, JsonValue& to, rapidjson::Document::AllocatorType& allocator)
{
    // Cleared before the depth check, so a refusal leaves null. For the same reason `to` must be
    // neither `from` itself nor a value that contains it.
    to.SetNull();
    // Must come before copyValue, which recurses once per nesting level and has no bound of its
    // own.
    if (!depthWithin(from)) {
        return false;
    }
    copyValue(from, to, allocator);
    return true;
}

std::string writeCompact(const JsonValue& value)
{
    // Accept recurses through nested values as well, so the depth is checked before any output is
    // written.
    if (!depthWithin(value)) {
        return "null";
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace kvproxy::json
