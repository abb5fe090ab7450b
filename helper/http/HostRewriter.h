// Rewrites the Host of every HTTP request of one connection to a replacement host, and moves the
// host the client asked for into the request's query ("host" parameter, as the client wrote it).
// Requests are read one after another on the same stream (keep-alive, pipelining), each with a
// fresh request parser fed only the new bytes, bodies included (Content-Length or chunked); a
// request is held until it completes and then sent on whole, its body byte for byte as it came,
// so no byte goes upstream twice. Anything that is no request (or an HTTP/0.9 request line, which
// has no Host to rewrite) ends the rewriting: from there on the bytes pass unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "http/HttpRequestParser.h"

namespace kvproxy {

// One parse of a feed, in the order they ran, for the caller's log lines (the rewriter logs
// nothing itself).
struct RewriteStep {
    bool resumed = false;       // went on from a request begun in an earlier feed
    int result = 1;             // the parser's answer: 0 complete, 1 incomplete, 2 no request
    size_t consumed = 0;        // bytes the parse took
    size_t offered = 0;         // bytes it was given
    bool passedThrough = false; // what is no request: from here on the bytes pass unchanged
    bool hostFound = false;     // the request's Host was replaced (else one was added)
    std::string requestedHost;  // the Host the client wrote
    size_t remaining = 0;       // bytes behind the complete request, parsed next
};

class HostRewriter {
public:
    // The longest incomplete request held before the connection is passed through as it is.
    static constexpr size_t kHoldLimit = 64 * 1024;

    explicit HostRewriter(std::string host) : m_host(std::move(host)) {}

    // The bytes to send on for these client bytes (possibly none yet).
    std::string feed(std::string_view bytes);
    bool passingThrough() const { return m_passThrough; }
    size_t held() const { return m_pending.size(); }
    // The client ended its stream inside a request: the bytes held go on as they came (no
    // request follows to complete them), and later ones pass unchanged.
    std::string releaseHeld();
    // The parses of the last feed (none once the connection passes through).
    const std::vector<RewriteStep>& steps() const { return m_steps; }

private:
    // The request just completed, `raw` its bytes as they came, rewritten; notes its Host in `step`.
    std::string rewrite(const std::string& raw, RewriteStep& step);

    std::string m_host;
    std::string m_pending; // the bytes of the request being read
    HttpRequest m_request;
    HttpRequestParser m_parser;
    bool m_passThrough = false;
    std::vector<RewriteStep> m_steps;
};

// The URI with `host` as its "host" query parameter, written as the client wrote it but for the
// bytes that would change the request (see queryValue).
std::string uriWithHost(const std::string& uri, const std::string& host);

} // namespace kvproxy
