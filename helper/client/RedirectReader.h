// Reader of the start configuration's optional "redirect" section: the address and port on which
// the local redirect listeners take over connections.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvproxy {

struct RedirectSettings {
    std::optional<std::string> address;
    std::optional<uint16_t> port; // the low 16 bits of the document's number
};

// Pure: each member is read on its own; a missing or mistyped one is left out.
RedirectSettings readRedirect(std::string_view text);

// Stores what was read into the main record; nothing is logged.
void parseRedirect(std::string_view text);

} // namespace kvproxy
