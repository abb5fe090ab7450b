// What the first bytes of a captured TCP connection say about where it goes: the HTTP Host or the
// TLS server name, and the application protocol ("http", "tls"). Fed each read's new bytes in
// turn; the HTTP request parser reads them first, and a stream whose very first byte no request
// can start with (a TLS record starts with 22, a control byte) goes to the ClientHello parser.
// Pure; one sniffer per flow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/HttpRequestParser.h"
#include "http/TlsClientHello.h"

namespace kvproxy {

struct SniffedRequest {
    bool decided = false; // false: the request or hello is not complete yet, wait for more bytes
    std::string host;     // without a port; empty when none was found
    std::string protocol; // "http" when a Host was read, "tls" for a ClientHello, else empty
    uint16_t port = 0;    // the port a Host value named after its host; 0 when none
    // How the parsers saw the bytes, for the inputs' log lines: the HTTP parser's last result (0 complete, 1
    // incomplete, 2 not a request) and the bytes its complete request took; whether the TLS parser was asked (the bytes
    // are no HTTP request) and its result.
    int httpResult = 1;
    size_t httpParsed = 0;
    bool tlsTried = false;
    int tlsResult = 1;
};

class RequestSniffer {
public:
    // Looks at no more than `limit` bytes of the stream: undecided there, it decides on nothing.
    explicit RequestSniffer(size_t limit) : m_limit(limit) {}

    // Reads the bytes new since the last call; once decided, the same answer for every call.
    const SniffedRequest& feed(std::string_view bytes);
    const SniffedRequest& result() const { return m_result; }
    // The request or hello read so far (complete once decided with its protocol).
    const HttpRequest& httpRequest() const { return m_http; }
    const TLSClientHelloRequest& clientHello() const { return m_hello; }

private:
    enum class Reading { kHttp, kTls, kDone };

    void decideHttp();
    void decideTls();

    size_t m_limit;
    size_t m_seen = 0;
    Reading m_reading = Reading::kHttp;
    HttpRequest m_http;
    HttpRequestParser m_httpParser;
    TLSClientHelloRequest m_hello;
    TLSClientHelloParse m_helloParser;
    SniffedRequest m_result;
};

} // namespace kvproxy
