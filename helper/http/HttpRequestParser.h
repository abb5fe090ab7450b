// Reading an HTTP/1.x request from the first bytes of a captured TCP connection: request line,
// header fields and a Content-Length body. Pure; works on whatever prefix of the stream has
// arrived and says whether more bytes are needed. Hostile input is bounded: the head of a request
// may not exceed kMaxHeadBytes, tokens must be tokens.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvproxy {

enum class ParseStatus { kComplete = 0, kIncomplete = 1, kNotRequest = 2 };

struct HttpRequest {
    std::string method;
    std::string uri;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of the first field named `name` (any letter case); nullptr when none.
    std::string* header(std::string_view name);
    // Request line, fields, blank line, body.
    std::string toString() const;
};

struct HttpParse {
    ParseStatus status = ParseStatus::kIncomplete;
    HttpRequest request;  // when complete
    size_t consumed = 0;  // bytes of the stream the complete request took
    bool chunked = false; // the body is chunked: it follows the head in the stream, unparsed
};

constexpr size_t kMaxHeadBytes = 32 * 1024;
constexpr size_t kMaxBodyBytes = 1024 * 1024;

HttpParse parseHttpRequest(std::string_view bytes);

// "host" or "host:port" of a Host value or server name: the host part when the text is exactly
// two parts joined by one colon and the host part is not empty; else the text itself.
std::string hostWithoutPort(const std::string& value);

// Characters other than unreserved ones (RFC 3986 2.3) written as %XX.
std::string percentEncode(std::string_view text);

} // namespace kvproxy
