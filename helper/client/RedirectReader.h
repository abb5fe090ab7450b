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

// Pure: each member is read on its own; a missing or mistyped one is left out, a refused port is
// noted and left out, and an IP address that is not a loopback one is noted and replaced by the
// loopback address of its family.
RedirectSettings readRedirect(std::string_view text, ConfigNotes& notes);

// For an IP address text that is not a loopback address: the loopback address of its family.
std::optional<std::string> loopbackInsteadOf(const std::string& text);

// Stores what was read into the main record, logging what was refused.
void parseRedirect(std::string_view text);

} // namespace kvproxy
