// Reader of the divert document's local server section ("local"."server"): the machine's local
// address, corrected by its best route, and the local DNS servers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/BestRoute.h"
#include "common/ConfigNotes.h"
#include "common/JsonValue.h"

namespace kvproxy {

struct LocalDivert {
    std::optional<std::string> localAddress; // stored only in the client modes that use it
    std::vector<std::string> dnsServers;
    std::optional<std::string> bestIfName; // set when a best route was found
};

// Pure: `route` is the best route found before the call, `clientMode` the main record's mode.
LocalDivert readLocalDivert(const JsonValue& root, const BestRoute& route, uint32_t clientMode, ConfigNotes& notes);

void parseLocalDivert(const JsonValue& root, const NetworkQueries& queries);

} // namespace kvproxy
