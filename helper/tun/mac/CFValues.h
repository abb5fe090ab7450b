// Typed reads and writes of store dictionary entries (the values of platform/store).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/store/PropertyValue.h"
#include "tun/client/TunBuilderCapture.h"

namespace kvproxy::CF {

// The entry's text; empty when the dictionary is null, the entry absent or not a text.
std::string string_value(const platform::PropertyDict* dict, const std::string& name);
void set_number(platform::PropertyDict& dict, const std::string& name, int32_t value);
void set_text(platform::PropertyDict& dict, const std::string& name, const std::string& text);
// The array's texts joined with `delimiter`; other elements are skipped. Empty for a null array.
std::string join_strings(const platform::PropertyArray* array, char delimiter);
platform::PropertyArray string_array(const std::vector<std::string>& texts);
// The array's texts, in order; other elements are skipped.
std::vector<std::string> string_list(const platform::PropertyArray& array);
platform::PropertyArray string_array(const std::vector<TunBuilderCapture::DnsServerEntry>& servers);

} // namespace kvproxy::CF
