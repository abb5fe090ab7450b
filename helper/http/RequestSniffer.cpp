#include "http/RequestSniffer.h"

#include "http/HttpRequestParser.h"
#include "http/TlsClientHello.h"

namespace kvproxy {

SniffedRequest sniffRequest(std::string_view seen, size_t limit)
{
    SniffedRequest result;
    const HttpParse http = parseHttpRequest(seen);
    result.httpResult = static_cast<int>(http.status);
    result.httpParsed = http.consumed;
    if (http.status == ParseStatus::kComplete) {
        HttpRequest request = http.request;
        const std::string* host = request.header("host");
        result.decided = true;
        result.host = host != nullptr ? hostWithoutPort(*host) : std::string();
        if (host != nullptr && result.host.size() + 1 < host->size()) {
            // "host:port": a port of one to five digits below 65536 counts.
            const std::string port = host->substr(result.host.size() + 1);
            if (port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos) {
                const unsigned long value = std::stoul(port);
                result.port = value <= 0xFFFF ? static_cast<uint16_t>(value) : 0;
            }
        }
        result.protocol = result.host.empty() ? std::string() : std::string("http");
        return result;
    }
    if (http.status == ParseStatus::kNotRequest) {
        const TlsHelloParse tls = parseClientHello(seen);
        result.tlsTried = true;
        result.tlsResult = static_cast<int>(tls.status);
        if (tls.status == ParseStatus::kComplete) {
            result.decided = true;
            result.host = hostWithoutPort(tls.serverName);
            result.protocol = "tls";
            return result;
        }
        if (tls.status == ParseStatus::kNotRequest) {
            result.decided = true;
            return result;
        }
    }
    result.decided = seen.size() >= limit; // nothing to learn within the limit
    return result;
}

} // namespace kvproxy
