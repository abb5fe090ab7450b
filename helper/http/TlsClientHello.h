// Reading the server name (SNI, RFC 6066 section 3) from a TLS ClientHello at the start of a
// captured TCP connection. Pure; works on whatever prefix of the stream has arrived and may span
// several handshake records. Every length is checked against the bytes present.
#pragma once

#include <string>
#include <string_view>

#include "http/HttpRequestParser.h"

namespace kvproxy {

struct TlsHelloParse {
    ParseStatus status = ParseStatus::kIncomplete;
    std::string serverName; // when complete; empty when the hello names none
};

TlsHelloParse parseClientHello(std::string_view bytes);

} // namespace kvproxy
