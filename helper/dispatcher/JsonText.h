// Compact JSON text of a configuration value, for log lines that name a refused entry.
#pragma once

#include <string>

#include <rapidjson/document.h>

namespace dispatcher {

std::string jsonText(const rapidjson::Value& value);

} // namespace dispatcher
