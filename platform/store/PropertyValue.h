// The values of the system configuration store: texts, 32-bit integers, arrays and dictionaries
// with text keys, the property-list shapes the tun layer keeps its DNS and proxy settings in.
// Plain values: copies are independent, equality is deep.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class PropertyValue;
using PropertyArray = std::vector<PropertyValue>;
using PropertyDict = std::map<std::string, PropertyValue>;

class PropertyValue {
public:
    enum class Kind { Text, Number, Array, Dictionary };

    PropertyValue() : PropertyValue(std::string()) {}
    PropertyValue(std::string text);
    PropertyValue(const char* text) : PropertyValue(std::string(text)) {}
    PropertyValue(int32_t number);
    PropertyValue(PropertyArray array);
    PropertyValue(PropertyDict dict);

    Kind kind() const { return m_kind; }
    // Null when the value is of another kind.
    const std::string* text() const;
    const int32_t* number() const;
    const PropertyArray* array() const;
    const PropertyDict* dict() const;

    bool operator==(const PropertyValue& other) const;
    bool operator!=(const PropertyValue& other) const { return !(*this == other); }

    // One-line description for logs: "text", 5000, (a, b), {key = value; ...}.
    std::string describe() const;

private:
    Kind m_kind;
    std::string m_text;
    int32_t m_number = 0;
    // Containers sit behind a pointer because the value type is incomplete inside its own
    // definition; they are never changed after construction, so sharing them between copies is safe.
    std::shared_ptr<const PropertyArray> m_array;
    std::shared_ptr<const PropertyDict> m_dict;
};

std::string describeDict(const PropertyDict& dict);

} // namespace platform
