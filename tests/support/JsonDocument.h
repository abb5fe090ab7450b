// JSON text to a RapidJSON document for tests that build engine inputs from text.
#pragma once

#include <string>

#include <rapidjson/document.h>

namespace kvtest {

// The text is read by nlohmann-json: RapidJSON's own reader does arithmetic on a null pointer on
// its first push (stopped by the sanitizer build). A text that is not JSON fails the running test
// and gives a null document.
rapidjson::Document parseJsonDocument(const std::string& text);

// A configuration text read by the engine's own reader (kvproxy::parseConfigText), as the engine's
// entry points read it once and hand it to every section reader.
rapidjson::Document configDocument(const std::string& text);

} // namespace kvtest
