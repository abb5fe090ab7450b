// The 52-byte header that opens each connection the local HTTP-filter service makes back to the
// engine: the action the filter chose (text, zero-terminated within its 32 bytes), and the flow it
// belongs to, named by the IPv4 address and local port of the engine's own connection that
// carried the flow to the service. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kvproxy {

struct HttpServiceHeader {
    static constexpr size_t kSize = 52;
    static constexpr size_t kActionSize = 32;

    std::string action;   // empty: the filter chose nothing
    uint32_t address = 0; // host order
    uint16_t port = 0;    // host order
};

// Nothing when fewer than 52 bytes are given. An action field without a zero byte is taken whole
// (32 characters); nothing is read beyond it.
std::optional<HttpServiceHeader> readHttpServiceHeader(const uint8_t* bytes, size_t length);

} // namespace kvproxy
