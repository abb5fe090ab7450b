// Array-of-strings reader shared by the access-link readers.
#include "client/StringArrayReader.h"

#include "common/JsonLookup.h"

namespace kvproxy {

// Collects the string elements of the array under `key` into a set, so the texts come out sorted
// and without repeats. With `keepFirst`, ["", "b", "a"] gives `first` "b" and the set {"", "a",
// "b"}.
bool readStringArray(std::set<std::string>& values, std::string& first, const JsonValue& object, const char* key,
                     bool keepFirst)
{
    const JsonValue* array = json::arrayMember(object, key);
    if (array == nullptr) {
        return false;
    }
    for (const JsonValue& element : array->GetArray()) {
        if (!element.IsString()) {
            continue;
        }
        std::string text = json::cText(element);
        if (keepFirst && first.empty()) {
            // Copied before the insert below moves `text` away. A caller that passes a non-empty
            // `first` keeps it, since only an empty one is filled.
            first = text;
        }
        values.insert(std::move(text));
    }
    return true;
}

} // namespace kvproxy
