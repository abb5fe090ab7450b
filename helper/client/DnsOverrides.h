// Merge of the start configuration's DNS replacement and DNS cache lists (the profile's
// "mobile_cdn" text) into the divert document, so that every later reader of the divert text sees
// one list of each kind in which the start configuration's entries win.
#pragma once

#include <string>
#include <string_view>

#include "common/JsonValue.h"

namespace kvproxy {

// Pure: merges the overrides into the divert document, in place (a document whose root is no object
// is left alone).
void mergeDnsOverrides(std::string_view overrides, rapidjson::Document& divert);
// Pure: the divert text with the overrides merged in, written as compact JSON. A divert text that
// is not valid JSON becomes "null".
std::string mergeDnsOverrides(std::string_view overrides, std::string_view divertText);

// When the configuration holds overrides: merges them into `document` (the divert text as read,
// `read` telling how) and replaces `divertText` by the merged text; a text that did not read as
// JSON becomes "null" and the document null. Without overrides both stay byte for byte as they
// were.
void parseDnsOverrides(std::string& divertText, rapidjson::Document& document, JsonText read);

} // namespace kvproxy
