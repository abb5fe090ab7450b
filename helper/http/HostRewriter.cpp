#include "http/HostRewriter.h"

namespace kvproxy {

std::string uriWithHost(const std::string& uri, const std::string& host)
{
    // Percent-encoded: a Host value may carry '&', '#' or blanks that would change the request.
    const std::string parameter = "host=" + percentEncode(host);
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

std::string HostRewriter::feed(std::string_view bytes)
{
    if (m_passThrough) {
        return std::string(bytes);
    }
    std::string out;
    // Pipelined requests one after another in a loop: their number is bounded by the bytes.
    while (!bytes.empty()) {
        uint64_t consumed = 0;
        const RequestParser::ParseResult result = m_parser.parseWithState(m_request, bytes, consumed, true);
        if (result == RequestParser::Incomplete) {
            m_pending.append(bytes);
            m_passThrough = m_pending.size() > kHoldLimit;
            bytes = std::string_view();
            break;
        }
        if (result == RequestParser::Error || m_request.m_versionMajor == 0) {
            m_passThrough = true;
            break;
        }
        m_pending.append(bytes.substr(0, consumed));
        bytes.remove_prefix(consumed);
        out += rewrite(m_pending);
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

std::string HostRewriter::rewrite(const std::string& raw)
{
    // The head ends at the first blank line; the body follows as it came (chunked or not).
    const size_t headEnd = raw.find("\r\n\r\n");
    const std::string body = headEnd == std::string::npos ? std::string() : raw.substr(headEnd + 4);
    HttpRequest request = m_request;
    request.m_content.clear();
    if (std::string* host = request.header("Host")) {
        const std::string requested = *host;
        *host = m_host;
        if (!requested.empty()) {
            request.m_uri = uriWithHost(request.m_uri, requested);
        }
    } else {
        request.m_headers.push_back({"Host", m_host});
    }
    return request.toString() + body;
}

} // namespace kvproxy
