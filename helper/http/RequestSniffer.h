// What the first bytes of a captured TCP connection say about where it goes: the HTTP Host or
// the TLS server name, and the application protocol ("http", "tls"). Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvproxy {

struct SniffedRequest {
    bool decided = false; // false: the request or hello is not complete yet, wait for more bytes
    std::string host;     // without a port; empty when none was found
    std::string protocol; // "http" when a Host was read, "tls" for a ClientHello, else empty
    uint16_t port = 0;    // the port a Host value named after its host; 0 when none
    // How the parsers saw the bytes: the HTTP parser's result (0 complete, 1 incomplete, 2 not a
    // request) and the bytes its complete request took; whether the TLS parser was asked (the
    // bytes are no HTTP request) and its result.
    int httpResult = 1;
    size_t httpParsed = 0;
    bool tlsTried = false;
    int tlsResult = 1;
};

// Decides once the bytes hold a whole request or hello, hold something else, or reach `limit`.
SniffedRequest sniffRequest(std::string_view seen, size_t limit);

} // namespace kvproxy
