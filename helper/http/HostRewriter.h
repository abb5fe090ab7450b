// Rewrites the Host of every HTTP request of one connection to a replacement host, and moves the
// host the client asked for into the request's query ("host" parameter, percent-encoded).
// Requests are read one after another on the same stream (keep-alive, pipelining), each with a
// fresh request parser fed only the new bytes, bodies included (Content-Length or chunked); a
// request is held until it completes and then sent on whole, its body byte for byte as it came,
// so no byte goes upstream twice. Anything that is no request (or an HTTP/0.9 request line, which
// has no Host to rewrite) ends the rewriting: from there on the bytes pass unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "http/HttpRequestParser.h"

namespace kvproxy {

class HostRewriter {
public:
    // The longest incomplete request held before the connection is passed through as it is.
    static constexpr size_t kHoldLimit = 64 * 1024;

    explicit HostRewriter(std::string host) : m_host(std::move(host)) {}

    // The bytes to send on for these client bytes (possibly none yet).
    std::string feed(std::string_view bytes);
    bool passingThrough() const { return m_passThrough; }
    size_t held() const { return m_pending.size(); }

private:
    // The request just completed, `raw` its bytes as they came, rewritten.
    std::string rewrite(const std::string& raw);

    std::string m_host;
    std::string m_pending; // the bytes of the request being read
    HttpRequest m_request;
    HttpRequestParser m_parser;
    bool m_passThrough = false;
};

// The URI with `host` as its "host" query parameter.
std::string uriWithHost(const std::string& uri, const std::string& host);

} // namespace kvproxy
