// Rewrites the Host of every HTTP request of one connection to a replacement host, and moves the
// host the client asked for into the request's query ("host" parameter, percent-encoded).
// Requests are rewritten whole and in order: the start of a request split across segments is
// held until it completes, so no byte goes upstream twice. Anything that is no request (or a
// chunked body) ends the rewriting: from there on the bytes pass unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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
    std::string m_host;
    std::string m_pending;
    bool m_passThrough = false;
};

// The URI with `host` as its "host" query parameter.
std::string uriWithHost(const std::string& uri, const std::string& host);

} // namespace kvproxy
