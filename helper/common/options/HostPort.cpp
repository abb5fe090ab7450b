// Host and port validation.
#include "common/options/HostPort.h"

#include "common/DecimalText.h"
#include "common/options/Utf8Text.h"

namespace kvproxy::HostPort {

namespace {

// Checks port numbers and cuts "host:port" text into its two parts. Both entry points read the
// port through the helper below, so they accept the same range and differ only in how they refuse:
// validatePort throws, split returns false. The helper writes the port only on success, but split
// may already have changed host and portText when it returns false.
bool parsePort(const std::string& text, unsigned& port)
{
    // The length limit also refuses zero-padded text: "000080" has six characters and fails
    // although its value would be in range.
    if (text.size() > 5) {
        return false;
    }
    const std::optional<uint64_t> value = parseUnsignedDecimal(text, 65535);
    if (!value || *value < 1) {
        return false;
    }
    port = static_cast<unsigned>(*value);
    return true;
}

bool validHostChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '-' ||
           c == '.';
}

} // namespace

void validatePort(const std::string& portText, const std::string& title, unsigned* port)
{
    unsigned value = 0;
    if (!parsePort(portText, value)) {
        throw host_port_error("bad " + title + " port number: " + utf8Printable(portText, 16));
    }
    if (port != nullptr) {
        *port = value;
    }
}

bool split(const std::string& text, std::string& host, std::string& portText, unsigned& port)
{
    const size_t colon = text.rfind(':');
    const size_t bracket = text.rfind(']');
    // For "[::1]:53" the last colon is at 5 and the bracket at 4, so the cut is valid. In "[::1]"
    // the bracket follows the last colon, which means that no port was given.
    if (colon == std::string::npos || (bracket != std::string::npos && bracket > colon)) {
        return false;
    }
    host = text.substr(0, colon);
    portText = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (host.empty() || host.size() > 256) {
        return false;
    }
    for (char c : host) {
        if (!validHostChar(c)) {
            return false;
        }
    }
    return parsePort(portText, port);
}

} // namespace kvproxy::HostPort
