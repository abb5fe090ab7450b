// Stored dictionaries to and from JSON text (RapidJSON).
#include "platform/store/PropertyFile.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace platform {

namespace {

// Dictionaries of dictionaries of arrays are the deepest the store holds; a little room beyond.
constexpr int kMaxDepth = 8;

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Recurses through the value, with one accessor non-null for its kind. The tests are on pointers
// and not on contents, so 0 and "" are written like other values. Dictionaries are sorted maps, so
// equal ones give the same text.
void write(Writer& writer, const PropertyValue& value)
{
    if (const std::string* text = value.text()) {
        // The explicit length keeps text that holds a NUL byte whole.
        writer.String(text->c_str(), static_cast<rapidjson::SizeType>(text->size()));
    } else if (const int32_t* number = value.number()) {
        writer.Int(*number);
    } else if (const PropertyArray* array = value.array()) {
        writer.StartArray();
        for (const PropertyValue& item : *array) {
            write(writer, item);
        }
        writer.EndArray();
    } else if (const PropertyDict* dict = value.dict()) {
        writer.StartObject();
        for (const auto& [key, item] : *dict) {
            writer.Key(key.c_str(), static_cast<rapidjson::SizeType>(key.size()));
            write(writer, item);
        }
        writer.EndObject();
    }
}

// Builds the value bottom-up and gives up entirely if one nested item is refused, so a caller
// never gets a partial dictionary. The root is depth 0: in {"a": [1]} the array is at 1 and the
// number at 2, and a value at depth 9 is refused.
std::optional<PropertyValue> read(const rapidjson::Value& json, int depth)
{
    if (depth > kMaxDepth) {
        return std::nullopt;
    }
    if (json.IsString()) {
        return PropertyValue(std::string(json.GetString(), json.GetStringLength()));
    }
    // IsInt holds only for integers that fit 32 signed bits: 2147483647 passes, while 2147483648
    // and 1.5 fall through to the refusal at the end.
    if (json.IsInt()) {
        return PropertyValue(static_cast<int32_t>(json.GetInt()));
    }
    if (json.IsArray()) {
        PropertyArray array;
        for (const rapidjson::Value& item : json.GetArray()) {
            std::optional<PropertyValue> value = read(item, depth + 1);
            if (!value) {
                return std::nullopt;
            }
            array.push_back(std::move(*value));
        }
        return PropertyValue(std::move(array));
    }
    if (json.IsObject()) {
        PropertyDict dict;
        for (const auto& member : json.GetObject()) {
            std::optional<PropertyValue> value = read(member.value, depth + 1);
            if (!value) {
                return std::nullopt;
            }
            // When a name occurs twice in the object, the later value replaces the earlier one.
            dict[std::string(member.name.GetString(), member.name.GetStringLength())] = std::move(*value);
        }
        return PropertyValue(std::move(dict));
    }
    return std::nullopt;
}

} // namespace

// Wraps the dictionary in a value so that the recursive writer handles the root like any nested
// dictionary. The closing line break is whitespace to the parser, so the text reads back.
std::string renderPropertyFile(const PropertyDict& dict)
{
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    write(writer, PropertyValue(dict));
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

std::optional<PropertyDict> parsePropertyFile(const std::string& text)
{
    rapidjson::Document document;
    // Iterative parsing keeps a hostile nesting depth off the call stack.
    document.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
    // Empty text and text after the closing brace are parse errors, and a root that is an array or
    // a plain value is refused too.
    if (document.HasParseError() || !document.IsObject()) {
        return std::nullopt;
    }
    // This conversion does recurse, but its depth limit bounds it whatever the document's nesting.
    std::optional<PropertyValue> value = read(document, 0);
    if (!value || value->dict() == nullptr) {
        return std::nullopt;
    }
    return *value->dict();
}

} // namespace platform
