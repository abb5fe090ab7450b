// Parser of the TCP options area (RFC 793 3.1, RFC 9293 3.2): a pure function over the option
// bytes of one segment header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kvproxy {

// The MSS option's value when the options carry a well-formed one. End-of-list and a malformed
// option (length byte below 2, an MSS whose length is not 4, or an option running past the end)
// stop the scan; options of other kinds are skipped by their length.
std::optional<uint16_t> parseTcpMssOption(const uint8_t* opts, size_t len);

} // namespace kvproxy
