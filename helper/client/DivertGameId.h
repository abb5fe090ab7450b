// The game a divert or process-divert document names: its root "game_id", else its root
// "gameid"; a present "game_id" counts even when it is 0. A value that is no unsigned number, or
// a document without either key, names game 0.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/JsonValue.h"

namespace kvproxy {

uint32_t rootGameId(const JsonValue& root);
// The same of a document text (a leading byte-order mark skipped; a text that is no JSON names 0).
uint32_t rootGameId(std::string_view documentText);

} // namespace kvproxy
