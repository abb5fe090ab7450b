// Merge of the start configuration's DNS replacement and DNS cache lists (the profile's
// "mobile_cdn" text) into the divert document, so that every later reader of the divert text sees
// one list of each kind in which the start configuration's entries win.
#pragma once

#include <string>
#include <string_view>

namespace kvproxy {

// Pure: the divert text with the overrides merged in, written as compact JSON. A divert text that
// is not valid JSON becomes "null".
std::string mergeDnsOverrides(std::string_view overrides, std::string_view divertText);

// Replaces `divertText` by the merged text when the configuration holds overrides; leaves it byte
// for byte as it was when it holds none.
void parseDnsOverrides(std::string& divertText);

} // namespace kvproxy
