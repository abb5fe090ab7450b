#include "http/RequestSniffer.h"

#include <algorithm>

namespace kvproxy {

const SniffedRequest& RequestSniffer::feed(std::string_view bytes)
{
    if (m_reading == Reading::kDone) {
        return m_result;
    }
    bytes = bytes.substr(0, std::min(bytes.size(), m_limit - m_seen));
    const bool first = m_seen == 0;
    m_seen += bytes.size();
    if (m_reading == Reading::kHttp) {
        uint64_t consumed = 0;
        const RequestParser::ParseResult http = m_httpParser.parse(m_http, bytes, consumed);
        m_result.httpResult = static_cast<int>(http);
        m_result.httpParsed += static_cast<size_t>(consumed);
        if (http == RequestParser::Complete) {
            decideHttp();
            return m_result;
        }
        if (http == RequestParser::Error) {
            // Only a stream whose first byte is no request's can be a ClientHello: its first byte
            // (22) is a control byte. A request that goes wrong later is neither.
            if (!first || consumed != 1) {
                m_reading = Reading::kDone;
                m_result.decided = true;
                return m_result;
            }
            m_reading = Reading::kTls;
            m_result.tlsTried = true;
        }
    }
    if (m_reading == Reading::kTls) {
        uint64_t consumed = 0;
        const RequestParser::ParseResult tls = m_helloParser.parse(m_hello, bytes, consumed);
        m_result.tlsResult = static_cast<int>(tls);
        if (tls == RequestParser::Complete) {
            decideTls();
            return m_result;
        }
        if (tls == RequestParser::Error) {
            m_reading = Reading::kDone;
            m_result.decided = true;
            return m_result;
        }
    }
    if (m_seen >= m_limit) {
        m_reading = Reading::kDone;
        m_result.decided = true; // nothing to learn within the limit
    }
    return m_result;
}

void RequestSniffer::decideHttp()
{
    m_reading = Reading::kDone;
    m_result.decided = true;
    const std::string* host = m_http.header("Host");
    if (host == nullptr) {
        return;
    }
    m_result.host = hostWithoutPort(*host);
    if (m_result.host.size() + 1 < host->size()) {
        // "host:port": a port of one to five digits below 65536 counts.
        const std::string port = host->substr(m_result.host.size() + 1);
        if (port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos) {
            const unsigned long value = std::stoul(port);
            m_result.port = value <= 0xFFFF ? static_cast<uint16_t>(value) : 0;
        }
    }
    m_result.protocol = m_result.host.empty() ? std::string() : std::string("http");
}

void RequestSniffer::decideTls()
{
    m_reading = Reading::kDone;
    m_result.decided = true;
    m_result.protocol = "tls";
    const std::string& name = m_hello.m_serverName;
    // A host name is printable ASCII: a name with a control byte or a blank names no host.
    const bool printable = std::all_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F;
    });
    if (printable) {
        m_result.host = hostWithoutPort(name);
    }
}

} // namespace kvproxy
