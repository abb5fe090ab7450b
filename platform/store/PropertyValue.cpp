// Property values: construction, deep equality and the description text.
#include "platform/store/PropertyValue.h"

namespace platform {

// Builds property values, compares them and turns them into text. Each constructor fixes the kind
// and fills the one member that belongs to it; the accessors and the two switches look at the kind
// first, so the unused members are never read. Arrays and dictionaries are held as shared constant
// objects, and comparing or describing them recurses into their items.
PropertyValue::PropertyValue(std::string text) : m_kind(Kind::Text), m_text(std::move(text))
{
}

PropertyValue::PropertyValue(int32_t number) : m_kind(Kind::Number), m_number(number)
{
}

// The array is moved into a shared constant object, so copying the value later copies a pointer
// and not the items.
PropertyValue::PropertyValue(PropertyArray array)
    : m_kind(Kind::Array), m_array(std::make_shared<const PropertyArray>(std::move(array)))
{
}

PropertyValue::PropertyValue(PropertyDict dict)
    : m_kind(Kind::Dictionary), m_dict(std::make_shared<const PropertyDict>(std::move(dict)))
{
}

// The pointer leads into this value and must not outlive it.
const std::string* PropertyValue::text() const
{
    return m_kind == Kind::Text ? &m_text : nullptr;
}

const int32_t* PropertyValue::number() const
{
    return m_kind == Kind::Number ? &m_number : nullptr;
}

const PropertyArray* PropertyValue::array() const
{
    return m_kind == Kind::Array ? m_array.get() : nullptr;
}

const PropertyDict* PropertyValue::dict() const
{
    return m_kind == Kind::Dictionary ? m_dict.get() : nullptr;
}

// Values of different kinds are unequal even when they look alike: the text "1" is not the number
// 1.
bool PropertyValue::operator==(const PropertyValue& other) const
{
    if (m_kind != other.m_kind) {
        return false;
    }
    switch (m_kind) {
    case Kind::Text:
        return m_text == other.m_text;
    case Kind::Number:
        return m_number == other.m_number;
    case Kind::Array:
        // Compares what the pointers lead to, so two arrays built separately are equal when their
        // items are.
        return *m_array == *other.m_array;
    case Kind::Dictionary:
        return *m_dict == *other.m_dict;
    }
    return false;
}

std::string PropertyValue::describe() const
{
    switch (m_kind) {
    case Kind::Text:
        // Quotes inside the text are not escaped; this form is for reading, not for parsing back.
        return "\"" + m_text + "\"";
    case Kind::Number:
        return std::to_string(m_number);
    case Kind::Array: {
        std::string out = "(";
        for (size_t i = 0; i < m_array->size(); ++i) {
            out += (i == 0 ? "" : ", ") + (*m_array)[i].describe();
        }
        return out + ")";
    }
    case Kind::Dictionary:
        return describeDict(*m_dict);
    }
    return std::string();
}

// Entries come out in key order. A length of 1 means that only the opening brace is there, so the
// first entry gets no separator: {a = 1; b = "x"}.
std::string describeDict(const PropertyDict& dict)
{
    std::string out = "{";
    for (const auto& [key, value] : dict) {
        out += (out.size() == 1 ? "" : "; ") + key + " = " + value.describe();
    }
    return out + "}";
}

} // namespace platform
