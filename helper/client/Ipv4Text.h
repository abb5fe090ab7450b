// Dotted-quad IPv4 text of the configuration documents to a 32-bit address in network byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kvproxy {

// Strict "a.b.c.d" in decimal (inet_pton); anything else gives nothing.
std::optional<uint32_t> parseIpv4Text(const std::string& text);

} // namespace kvproxy
