#include "http/HostRewriter.h"

#include "http/HttpRequestParser.h"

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
    m_pending.append(bytes);
    std::string out;
    std::string_view rest(m_pending);
    // Pipelined requests one after another in a loop: their number is bounded by the bytes.
    while (!rest.empty()) {
        const HttpParse parse = parseHttpRequest(rest);
        if (parse.status == ParseStatus::kIncomplete) {
            m_passThrough = rest.size() > kHoldLimit;
            break;
        }
        if (parse.status == ParseStatus::kNotRequest) {
            m_passThrough = true;
            break;
        }
        HttpRequest request = parse.request;
        std::string* host = request.header("host");
        if (host != nullptr) {
            const std::string requested = *host;
            *host = m_host;
            if (!requested.empty()) {
                request.uri = uriWithHost(request.uri, requested);
            }
        } else {
            request.headers.emplace_back("Host", m_host);
        }
        out += request.toString();
        rest.remove_prefix(parse.consumed);
        if (parse.chunked) {
            m_passThrough = true; // the chunks follow unparsed
            break;
        }
    }
    if (m_passThrough) {
        out.append(rest);
        rest = std::string_view();
    }
    m_pending = std::string(rest);
    return out;
}

} // namespace kvproxy
