// Reading an HTTP/1.x request from the bytes a client sends first: request line, header lines
// and, when asked, the body that Content-Length or chunked transfer encoding announces. A state
// machine fed only the new bytes of each read, one byte per step (see http/Request.h); after a
// request completes, a fresh parser reads the next request of the same stream (keep-alive,
// pipelining). Pure. Hostile input is bounded: the request line and header lines together may
// not pass kMaxHeadBytes, a body kMaxBodyBytes; either gives Error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/Request.h"

namespace kvproxy {

class HttpRequest final : public Request {
public:
    struct Header {
        std::string name;  // as received, case kept
        std::string value; // as received, without the colon and the one space after it
        bool operator==(const Header&) const = default;
    };

    // Method, space, target, " HTTP/major.minor", CR LF; each header "name: value" CR LF; CR LF;
    // then the body when it was read (m_parseContent).
    std::string toString() const override;
    // The value of the first header named `name` (any letter case); nullptr when none.
    std::string* header(std::string_view name);
    const std::string* header(std::string_view name) const;

    std::string m_method; // at most 8 characters
    std::string m_uri;
    int32_t m_versionMajor = 0;
    int32_t m_versionMinor = 0;
    std::string m_host; // not written by the parser; for callers that keep the Host here
    std::vector<Header> m_headers;
    std::string m_content;
    bool m_keepAlive = false; // decided at the blank line after the headers
};

class HttpRequestParser final : public RequestParser {
public:
    static constexpr size_t kMaxHeadBytes = 32 * 1024;
    static constexpr size_t kMaxBodyBytes = 1024 * 1024;

    // RequestParser
    ParseResult parse(Request& request, std::string_view bytes, uint64_t& consumed) override;
    ParseResult parseWithState(Request& request, std::string_view bytes, uint64_t& consumed,
                               bool parseContent) override;

    // The state machine behind both entries.
    ParseResult parseRequest(HttpRequest& request, std::string_view bytes, uint64_t& consumed);
    // TAB, SP and the separators of RFC 2616 2.2.
    static bool isSeparator(unsigned char c);

    uint32_t m_state = 0;
    uint64_t m_contentSize = 0; // body bytes still to read (Content-Length)
    std::string m_chunkSizeText;
    uint64_t m_chunkSize = 0; // bytes left in the current chunk
    bool m_chunked = false;
    size_t m_headBytes = 0; // bytes of the request line and header lines so far

private:
    enum class Step { kNext, kComplete, kError };
    Step step(HttpRequest& request, unsigned char c);
    Step endOfHeaderLine(HttpRequest& request);
    Step endOfHeaders(HttpRequest& request, unsigned char c);
    Step startOfChunk(HttpRequest& request);
};

// "host" or "host:port" of a Host value or server name: the host part when the text is exactly
// two parts joined by one colon and the host part is not empty; else the text itself.
std::string hostWithoutPort(const std::string& value);

// `text` as a query parameter's value: as written, but for the bytes that would end the value or
// the parameter, read as another character, or break the request line: controls, blanks, bytes
// beyond ASCII, '#', '&', '+', ';' (a parameter separator to some servers), a '%' that opens no
// %XX escape, and the characters RFC 3986 allows nowhere in a URI ('"', '<', '>', '\\', '^', '`',
// '{', '|', '}'), each written as %XX.
// A host name, an address literal ("[::1]") and a port stay as they are.
std::string queryValue(std::string_view text);

} // namespace kvproxy
