// Reading the "outbounds" array of a dispatcher configuration into its outbound manager.
#pragma once

#include <rapidjson/document.h>

#include "dispatcher/proxy/OutboundManager.h"

namespace dispatcher {

// Each entry needs string "tag" and "handler"; the handler names a creator of the family ("" or
// "deepCheck"). Bad and unknown entries are logged and skipped; false when an entry was invalid.
bool parseOutboundEntries(const rapidjson::Value& outbounds, bool deepCheckFamily, OutboundManager& manager);

} // namespace dispatcher
