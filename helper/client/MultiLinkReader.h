// Readers of the start configuration's relay link sections: "multiLink" (the main game's relay
// nodes, each reached over a path of hops; the node with the lowest given delay becomes the relay
// address and its own hop gives the relay control ports), "multiAreaLinks" (the same per area)
// and "multiNetLink" (the network comparison settings, packed with the relay address).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ConfigNotes.h"
#include "common/JsonValue.h"
#include "common/LinkPath.h"

namespace kvproxy {

struct MultiLinkReading {
    bool sectionMissing = false; // no "multiLink" array: the default control ports apply
    std::vector<LinkPath> links;
    std::optional<std::string> serverAddress; // the lowest-delay node, when any link gave a delay
    std::optional<std::vector<uint16_t>> controlPorts;
};

// Pure forms. `serverAddress` is the relay address configured before the section is read.
MultiLinkReading readMultiLink(const JsonValue& root, const std::string& serverAddress, ConfigNotes& notes);
std::vector<AreaLinks> readMultiAreaLinks(const JsonValue& root, ConfigNotes& notes);
std::string buildMultiNetLink(const JsonValue& root);

// The default relay control ports of a client mode.
std::vector<uint16_t> defaultControlPorts(uint32_t clientMode);
// Sets them on the main record, for its client mode.
void setDefaultControlPorts();

// Each parses the whole start text and writes the main game's record (and, for the multi-link
// choice, the main record's relay address and control ports).
void parseMultiNetLink(std::string_view text, uint32_t mainGameId);
void parseMultiLink(std::string_view text, uint32_t mainGameId);
void parseMultiAreaLinks(std::string_view text, uint32_t mainGameId);

} // namespace kvproxy
