// Configuration text reading and the "global_config" lookup.
#include "common/JsonValue.h"

#include <rapidjson/error/error.h>

namespace kvproxy {

namespace json {

// Reads configuration text and finds values in the result. parseConfigText strips a byte-order
// mark, has nestingWithin check the raw text before the parser sees it, then fills the caller's
// document. getGlobalConfigValue searches that document through member, which turns a missing or
// non-object parent into nullptr, so lookups chain without checks between them.
const JsonValue* member(const JsonValue* object, std::string_view name)
{
    if (object == nullptr || !object->IsObject()) {
        return nullptr;
    }
    // The key only refers to the caller's bytes, with their explicit length, so the name need not
    // be NUL-terminated.
    const JsonValue key(rapidjson::StringRef(name.data(), static_cast<rapidjson::SizeType>(name.size())));
    auto it = object->FindMember(key);
    return it == object->MemberEnd() ? nullptr : &it->value;
}

} // namespace json

JsonText parseConfigText(std::string_view text, rapidjson::Document& document)
{
    // Skip EF, then BB, then BF, each only when it comes next.
    static constexpr unsigned char kBom[] = {0xEF, 0xBB, 0xBF};
    for (unsigned char b : kBom) {
        if (!text.empty() && static_cast<unsigned char>(text.front()) == b) {
            text.remove_prefix(1);
        }
    }
    if (!nestingWithin(text)) {
        document.SetObject();
        return JsonText::TooDeep;
    }
    // Bounded by the length (the text need not be NUL-terminated). Iterative parsing keeps the
    // parser itself off the stack.
    document.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    if (document.HasParseError()) {
        document.SetObject();
        return JsonText::NotJson;
    }
    // Parsed does not promise an object: the text [] gets here too, and member() then finds
    // nothing in it.
    return JsonText::Parsed;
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
            // With a limit of 256 the 256th open bracket passes and the 257th fails.
            if (++depth > limit) {
                return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Bracket kinds are not matched, since the parser rejects [} later. A stray closer at
            // depth 0 is ignored, as the unsigned count would wrap.
            --depth;
        }
    }
    return true;
}

const JsonValue* getGlobalConfigValue(const JsonValue& root, std::string_view name)
{
    const JsonValue* list = json::member(root, "global_config");
    if (!json::isArray(list)) {
        return nullptr;
    }
    // Static, because its address is returned: callers can tell a matching entry without a value
    // from no match (nullptr).
    static const JsonValue kNull;
    for (const JsonValue& entry : list->GetArray()) {
        const JsonValue* key = json::member(entry, "key");
        if (!json::isString(key)) {
            continue;
        }
        if (std::string_view(key->GetString(), key->GetStringLength()) != name) {
            continue;
        }
        const JsonValue* value = json::member(entry, "value");
        return value != nullptr ? value : &kNull;
    }
    return nullptr;
}

} // namespace kvproxy
