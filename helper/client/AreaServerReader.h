// Reader of the divert document's area servers ("areaServerAddress") into a game's record.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/ConfigEntries.h"
#include "common/ConfigNotes.h"
#include "common/JsonValue.h"

namespace kvproxy {

// Pure: nullopt when the list is missing or not an array; otherwise the well-formed entries.
std::optional<std::vector<AreaServerAddress>> readAreaServerAddress(const JsonValue& root, ConfigNotes& notes);

// Replaces the game's area servers, also by an empty list, when the document has the list.
void parseAreaServerAddress(const JsonValue& root, uint32_t gameId);

} // namespace kvproxy
