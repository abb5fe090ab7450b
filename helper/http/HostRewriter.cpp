/*
 * Replaces the Host header of each HTTP request in a byte stream and carries the requested host
 * along as a query parameter. feed holds raw bytes until the parser reports a whole request,
 * passes them to rewrite, then starts the next request with fresh parser state. A parse error or
 * too many held bytes turns on pass-through, after which input is returned unchanged.
 */
#include "http/HostRewriter.h"

namespace kvproxy {

// With host x, "/a" and "/a?" both become "/a?host=x", and "/a?b=1&" becomes "/a?b=1&host=x".
std::string uriWithHost(const std::string& uri, const std::string& host)
{
    const std::string parameter = "host=" + queryValue(host);
    const size_t question = uri.find('?');
    if (question == std::string::npos) {
        return uri + "?" + parameter;
    }
    std::string result = uri;
    if (result.back() == '&') {
        result.pop_back();
    }
    return result + (result.size() == question + 1 ? "" : "&") + parameter;
}

std::string HostRewriter::releaseHeld()
{
    m_passThrough = true;
    std::string held;
    held.swap(m_pending);
    return held;
}

std::string HostRewriter::feed(std::string_view bytes)
{
    m_steps.clear();
    if (m_passThrough) {
        return std::string(bytes);
    }
    std::string out;
    // Pipelined requests one after another in a loop: their number is bounded by the bytes.
    while (!bytes.empty()) {
        RewriteStep& step = m_steps.emplace_back();
        step.resumed = !m_pending.empty();
        step.offered = bytes.size();
        uint64_t consumed = 0;
        // The parser resumes from its earlier state, so it gets only the new bytes, while
        // m_pending keeps the raw text for output.
        const RequestParser::ParseResult result = m_parser.parseWithState(m_request, bytes, consumed, true);
        step.result = static_cast<int>(result);
        step.consumed = static_cast<size_t>(consumed);
        if (result == RequestParser::Incomplete) {
            m_pending.append(bytes);
            m_passThrough = m_pending.size() > kHoldLimit;
            step.passedThrough = m_passThrough;
            // These bytes are now in m_pending; left in the view, they would be sent twice when
            // pass-through begins.
            bytes = std::string_view();
            break;
        }
        if (result == RequestParser::Error || m_request.m_versionMajor == 0) {
            m_passThrough = true;
            step.passedThrough = true;
            break;
        }
        m_pending.append(bytes.substr(0, consumed));
        bytes.remove_prefix(consumed);
        step.remaining = bytes.size();
        out += rewrite(m_pending, step);
        m_pending.clear();
        m_request = HttpRequest();
        m_parser = HttpRequestParser();
    }
    if (m_passThrough) {
        out += m_pending;
        out.append(bytes);
        m_pending.clear();
    }
    return out;
}

std::string HostRewriter::rewrite(const std::string& raw, RewriteStep& step)
{
    // The head ends at the first blank line; the body follows as it came (chunked or not).
    const size_t headEnd = raw.find("\r\n\r\n");
    const std::string body = headEnd == std::string::npos ? std::string() : raw.substr(headEnd + 4);
    HttpRequest request = m_request;
    // The body is appended from the raw bytes, so the parsed copy is dropped to keep toString from
    // writing it too.
    request.m_content.clear();
    if (std::string* host = request.header("Host")) {
        step.hostFound = true;
        step.requestedHost = *host;
        *host = m_host;
        if (!step.requestedHost.empty()) {
            request.m_uri = uriWithHost(request.m_uri, step.requestedHost);
        }
    } else {
        request.m_headers.push_back({"Host", m_host});
    }
    return request.toString() + body;
}

} // namespace kvproxy
