// Reader of the start configuration's optional "redirect" section: the address and port on which
// the local redirect listeners take over connections.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/ConfigNotes.h"

namespace kvproxy {

struct RedirectSettings {
    std::optional<std::string> address;
    std::optional<uint16_t> port; // a number above 65535 is refused, not cut to 16 bits
};

// Pure: each member is read on its own; a missing or mistyped one is left out, a refused port or
// an address that is not a loopback address is noted and left out.
RedirectSettings readRedirect(std::string_view text, ConfigNotes& notes);

// An IPv4 or IPv6 address text of this machine's loopback.
bool isLoopbackAddressText(const std::string& text);

// Stores what was read into the main record, logging what was refused.
void parseRedirect(std::string_view text);

} // namespace kvproxy
