#include "http/HttpRequestParser.h"

#include <cctype>
#include <charconv>

namespace kvproxy {

namespace {

bool isTokenChar(unsigned char c)
{
    return std::isalnum(c) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Lines are split at CR LF only: a CR, LF or NUL left inside a line is no part of any valid one.
bool hasBareLineBreakOrNul(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The method must be a short token followed by a blank: decided on the first bytes, so a TLS
// record or a binary protocol is told apart at once.
ParseStatus checkMethod(std::string_view bytes)
{
    constexpr size_t kMaxMethod = 16;
    for (size_t i = 0; i < bytes.size() && i <= kMaxMethod; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == ' ') {
            return i == 0 ? ParseStatus::kNotRequest : ParseStatus::kComplete;
        }
        if (!isTokenChar(c)) {
            return ParseStatus::kNotRequest;
        }
    }
    return bytes.size() > kMaxMethod ? ParseStatus::kNotRequest : ParseStatus::kIncomplete;
}

} // namespace

std::string* HttpRequest::header(std::string_view name)
{
    for (auto& field : headers) {
        if (equalsIgnoringCase(field.first, name)) {
            return &field.second;
        }
    }
    return nullptr;
}

std::string HttpRequest::toString() const
{
    std::string text = method + " " + uri + " " + version + "\r\n";
    for (const auto& [name, value] : headers) {
        text += name + ": " + value + "\r\n";
    }
    text += "\r\n";
    text += body;
    return text;
}

HttpParse parseHttpRequest(std::string_view bytes)
{
    HttpParse result;
    const ParseStatus method = checkMethod(bytes);
    if (method != ParseStatus::kComplete) {
        result.status = method;
        return result;
    }
    const size_t headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) {
        result.status = bytes.size() > kMaxHeadBytes ? ParseStatus::kNotRequest : ParseStatus::kIncomplete;
        return result;
    }
    if (headEnd > kMaxHeadBytes) {
        result.status = ParseStatus::kNotRequest;
        return result;
    }
    std::string_view head = bytes.substr(0, headEnd);
    const size_t lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    const size_t first = line.find(' ');
    const size_t last = line.rfind(' ');
    if (first == std::string_view::npos || last == first) {
        result.status = ParseStatus::kNotRequest;
        return result;
    }
    HttpRequest& request = result.request;
    request.method = std::string(line.substr(0, first));
    request.uri = std::string(line.substr(first + 1, last - first - 1));
    request.version = std::string(line.substr(last + 1));
    if (request.uri.empty() || request.version.rfind("HTTP/1.", 0) != 0 || hasBareLineBreakOrNul(line)) {
        result.status = ParseStatus::kNotRequest;
        return result;
    }
    size_t contentLength = 0;
    std::string_view fields = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
    while (!fields.empty()) {
        const size_t end = fields.find("\r\n");
        std::string_view field = fields.substr(0, end);
        fields = end == std::string_view::npos ? std::string_view() : fields.substr(end + 2);
        const size_t colon = field.find(':');
        if (colon == 0 || colon == std::string_view::npos) {
            result.status = ParseStatus::kNotRequest;
            return result;
        }
        for (size_t i = 0; i < colon; ++i) {
            if (!isTokenChar(static_cast<unsigned char>(field[i]))) {
                result.status = ParseStatus::kNotRequest;
                return result;
            }
        }
        std::string_view name = field.substr(0, colon);
        std::string_view value = trim(field.substr(colon + 1));
        if (hasBareLineBreakOrNul(value)) {
            // A lone CR or LF would let a value carry a line of its own; such a message is refused.
            result.status = ParseStatus::kNotRequest;
            return result;
        }
        if (equalsIgnoringCase(name, "content-length")) {
            const auto [ptr, error] = std::from_chars(value.data(), value.data() + value.size(), contentLength);
            if (error != std::errc() || ptr != value.data() + value.size() || contentLength > kMaxBodyBytes) {
                result.status = ParseStatus::kNotRequest;
                return result;
            }
        } else if (equalsIgnoringCase(name, "transfer-encoding")) {
            result.chunked = true;
        }
        request.headers.emplace_back(std::string(name), std::string(value));
    }
    const size_t bodyStart = headEnd + 4;
    if (result.chunked) {
        contentLength = 0; // the chunks follow in the stream
    }
    if (bytes.size() - bodyStart < contentLength) {
        result.status = ParseStatus::kIncomplete;
        return result;
    }
    request.body = std::string(bytes.substr(bodyStart, contentLength));
    result.consumed = bodyStart + contentLength;
    result.status = ParseStatus::kComplete;
    return result;
}

std::string hostWithoutPort(const std::string& value)
{
    const size_t colon = value.find(':');
    if (colon == std::string::npos || value.find(':', colon + 1) != std::string::npos || colon == 0) {
        return value;
    }
    return value.substr(0, colon);
}

std::string percentEncode(std::string_view text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

} // namespace kvproxy
