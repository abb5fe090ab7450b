// Readers of the divert document's exclusive-node switch and HA-proxy description (current
// layout "acclink"."five_tuple_config", older layout "haProxy"): one HA relay group per game.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/ConfigEntries.h"
#include "common/ConfigNotes.h"
#include "common/JsonValue.h"

namespace kvproxy {

// Pure forms. The group is nullopt when the document gives no usable description or list.
bool readExclusiveNode(const JsonValue& root, ConfigNotes& notes);
std::optional<HaProxyConfig> readHaProxy(const JsonValue& root, bool exclusiveNode, ConfigNotes& notes);

// Stores the switch into the main record.
void parseExclusiveNode(const JsonValue& root);
// Replaces the game's HA groups by the one read; the list choice follows the main record's switch.
void parseHaProxy(const JsonValue& root, uint32_t gameId);

} // namespace kvproxy
