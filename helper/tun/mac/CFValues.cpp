// Store dictionary entry helpers.
#include "tun/mac/CFValues.h"

namespace kvproxy::CF {

// Converts between plain C++ values and the dictionaries and arrays of the store. The readers
// tolerate what they find: a missing entry or one of another type gives an empty text or is left
// out, never an error. The writers replace the entry of that name, and the array builders keep the
// order of their input. Results are returned by value, so they stay valid after the dictionary
// changes.
std::string string_value(const platform::PropertyDict* dict, const std::string& name)
{
    if (dict == nullptr) {
        return std::string();
    }
    const auto entry = dict->find(name);
    // The lookup goes through find, so reading an absent name does not add an entry.
    if (entry == dict->end() || entry->second.text() == nullptr) {
        return std::string();
    }
    return *entry->second.text();
}

void set_number(platform::PropertyDict& dict, const std::string& name, int32_t value)
{
    dict[name] = platform::PropertyValue(value);
}

void set_text(platform::PropertyDict& dict, const std::string& name, const std::string& text)
{
    dict[name] = platform::PropertyValue(text);
}

std::vector<std::string> string_list(const platform::PropertyArray& array)
{
    std::vector<std::string> out;
    for (const platform::PropertyValue& item : array) {
        if (const std::string* text = item.text()) {
            out.push_back(*text);
        }
    }
    return out;
}

std::string join_strings(const platform::PropertyArray* array, char delimiter)
{
    std::string out;
    if (array == nullptr) {
        return out;
    }
    // Cleared by the first text, not the first element: with a comma, the elements 5, "a", "b"
    // give "a,b". Testing `out` for emptiness instead would lose the delimiter after an empty
    // first text.
    bool first = true;
    for (const platform::PropertyValue& item : *array) {
        if (const std::string* text = item.text()) {
            if (!first) {
                out += delimiter;
            }
            out += *text;
            first = false;
        }
    }
    return out;
}

platform::PropertyArray string_array(const std::vector<std::string>& texts)
{
    platform::PropertyArray array;
    for (const std::string& text : texts) {
        array.emplace_back(text);
    }
    return array;
}

// Only the address of each server goes into the array.
platform::PropertyArray string_array(const std::vector<TunBuilderCapture::DnsServerEntry>& servers)
{
    platform::PropertyArray array;
    for (const TunBuilderCapture::DnsServerEntry& server : servers) {
        array.emplace_back(server.m_address);
    }
    return array;
}

} // namespace kvproxy::CF
