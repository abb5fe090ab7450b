// Parser of the TCP options area (RFC 793 3.1, RFC 9293 3.2, RFC 7323 2): a pure function over the
// option bytes of one segment header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kvproxy {

// The options this stack acts on, each present when the area carries a well-formed one.
struct TcpOptions {
    std::optional<uint16_t> mss;
    // The window scale option's shift count as sent (RFC 7323 2.2); the caller caps it at 14.
    std::optional<uint8_t> windowScale;
};

// End-of-list and a malformed option (length byte below 2, an MSS whose length is not 4, a window
// scale whose length is not 3, or an option running past the end) stop the scan, keeping what was
// found before; options of other kinds are skipped by their length.
TcpOptions parseTcpOptions(const uint8_t* opts, size_t len);

// The MSS option's value under the same rules.
inline std::optional<uint16_t> parseTcpMssOption(const uint8_t* opts, size_t len)
{
    return parseTcpOptions(opts, len).mss;
}

} // namespace kvproxy
