// The operations document of run-time changes ({"operations":[{"type":..,"value":{..}}, ..]}),
// which several readers take apart, each for the operations of its own type.
#pragma once

#include <functional>
#include <string_view>

#include "common/JsonValue.h"

namespace kvproxy {

// Calls `visit` with the "value" object of every operation whose "type" is `type` (the whole text,
// compared byte for byte), in document order. Operations of other types belong to other readers; one
// whose value is no object carries no arguments and is passed over. Nothing for a text that is no
// such document. False when the text has no "operations" list (an empty list is one).
bool forEachOperation(std::string_view text, std::string_view type, const std::function<void(const JsonValue&)>& visit);

} // namespace kvproxy
