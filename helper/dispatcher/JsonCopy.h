// Deep copy of a configuration value into another document's memory pool. RapidJSON's own deep
// copy goes through its internal stack, whose first push does arithmetic on a null pointer
// (undefined behaviour that the sanitizer build stops on); this one builds the copy directly.
#pragma once

#include <rapidjson/document.h>

namespace dispatcher {

void copyJson(const rapidjson::Value& from, rapidjson::Value& to, rapidjson::Document::AllocatorType& allocator);

} // namespace dispatcher
