/*
 * Reads an HTTP request one byte at a time with a numbered state machine, and can stop after any
 * byte and go on in a later call. The parse calls lead to a loop that hands each byte to the step
 * function, which appends to the request and picks the next state: those below 34 read the head,
 * 34 a body of stated length, and 35 to 45 chunks and trailers. What the headers say about the
 * body is noted at the end of each header line and acted on at the blank line. Parser and request
 * carry the progress together, so both must start fresh and stay paired until the request ends.
 * The helpers at the end prepare a host for use in a query.
 */
#include "http/HttpRequestParser.h"

#include <cctype>

namespace kvproxy {

namespace {

bool isControl(unsigned char c)
{
    return c <= 0x1F || c == 0x7F;
}

// Any byte that is no control byte: SP and the bytes from 0x80 up included.
bool isText(unsigned char c)
{
    return !isControl(c);
}

// Visible ASCII without the separators, the set allowed in methods and header names. Space is
// excluded, which is what lets it end the method.
bool isToken(unsigned char c)
{
    return c >= 0x21 && c <= 0x7E && !HttpRequestParser::isSeparator(c);
}

bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

bool isLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isLetterOrDigit(unsigned char c)
{
    return isLetter(c) || isDigit(c);
}

bool isBlank(unsigned char c)
{
    return c == ' ' || c == '\t';
}

// The casts to unsigned char are needed because std::tolower is undefined for a negative char,
// which a byte from 0x80 up can be.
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

// A version number of any length: 32-bit, wrapping modulo 2^32.
int32_t appendDigit(int32_t number, unsigned char digit)
{
    // Calculated unsigned, since overflow of a signed int would be undefined. A 1 followed by the
    // digit '2' gives 1 * 10 + 2 = 12.
    return static_cast<int32_t>(static_cast<uint32_t>(number) * 10U + (digit - '0'));
}

// The Content-Length value read as atoi reads it (leading white space, a sign, the digits up to
// the first other character; 0 without any). False for a negative value or one past `limit`.
bool readContentLength(std::string_view text, uint64_t limit, uint64_t& length)
{
    // Examples: " +12abc" gives 12, an empty text 0, "-0" is accepted as 0 and "-5" refused.
    // `length` is written only on success.
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    uint64_t value = 0;
    for (; i < text.size() && isDigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        // Checked after each digit and not at the end, so a long run of digits is refused before
        // the 64-bit value can wrap. With a limit of 100, "1010" fails at its third digit.
        if (value > limit) {
            return false;
        }
    }
    if (negative && value != 0) {
        return false;
    }
    length = value;
    return true;
}

// The chunk size read as strtol with base 16 reads it (an optional 0x, hexadecimal digits up to
// the first other character; 0 without any). False for a size past `limit`.
bool readChunkSize(std::string_view text, uint64_t limit, uint64_t& size)
{
    // The prefix is dropped only when a hexadecimal digit follows it. A bare "0x" therefore keeps
    // its 0, stops at the x and reads as size 0.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && text.size() > 2 &&
        std::isxdigit(static_cast<unsigned char>(text[2])) != 0) {
        text.remove_prefix(2);
    }
    uint64_t value = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isxdigit(c) == 0) {
            break;
        }
        // "1F" is read as 1, then 1 * 16 + 15 = 31. As with the length above, the limit is tested
        // after every digit so that the value cannot wrap.
        value = value * 16 + static_cast<uint64_t>(isDigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
        if (value > limit) {
            return false;
        }
    }
    size = value;
    return true;
}

// Longer chunk-size texts are no chunk size a client sends; they are refused before they grow.
constexpr size_t kMaxChunkSizeText = 16;
// Storage reserved for each new header's name and value.
constexpr size_t kHeaderReserve = 16;

} // namespace

// The default case adds the run from ':' to '@' in ASCII order, that is : ; < = > ? and @, to the
// characters listed.
bool HttpRequestParser::isSeparator(unsigned char c)
{
    switch (c) {
    case '\t':
    case ' ':
    case '"':
    case '(':
    case ')':
    case ',':
    case '/':
    case '[':
    case '\\':
    case ']':
    case '{':
    case '}':
        return true;
    default:
        return c >= ':' && c <= '@';
    }
}

// Builds the text from the parsed fields, so a header that came folded over several lines is
// written on one. The body is added only if the parser was told to read it.
std::string HttpRequest::toString() const
{
    std::string text = m_method + " " + m_uri + " HTTP/" + std::to_string(m_versionMajor) + "." +
                       std::to_string(m_versionMinor) + "\r\n";
    for (const Header& header : m_headers) {
        text += header.name + ": " + header.value + "\r\n";
    }
    text += "\r\n";
    if (m_parseContent) {
        text += m_content;
    }
    return text;
}

// Gives the first header of that name, or null. The pointer leads into the header list and lets
// the caller change the value in place; adding a header may move the list and invalidate it.
std::string* HttpRequest::header(std::string_view name)
{
    for (Header& field : m_headers) {
        if (equalsIgnoringCase(field.name, name)) {
            return &field.value;
        }
    }
    return nullptr;
}

const std::string* HttpRequest::header(std::string_view name) const
{
    // Shares the search with the other overload. The cast does no harm, as that search changes
    // nothing and the result is const again.
    return const_cast<HttpRequest*>(this)->header(name);
}

RequestParser::ParseResult HttpRequestParser::parse(Request& request, std::string_view bytes, uint64_t& consumed)
{
    // The cast to a reference throws std::bad_cast if the request is of another type.
    return parseRequest(dynamic_cast<HttpRequest&>(request), bytes, consumed);
}

RequestParser::ParseResult HttpRequestParser::parseWithState(Request& request, std::string_view bytes,
                                                             uint64_t& consumed, bool parseContent)
{
    // Must be set before parsing, because endOfHeaderLine consults it when it decides whether a
    // body is to be read.
    request.m_parseContent = parseContent;
    return parse(request, bytes, consumed);
}

// `consumed` is counted on from the caller's value and also serves as the read position. On
// Complete it stands just behind the last byte taken, so the next request starts there. On
// Incomplete it is one past the end: 5 bytes, started at 0, leave it at 6.
RequestParser::ParseResult HttpRequestParser::parseRequest(HttpRequest& request, std::string_view bytes,
                                                           uint64_t& consumed)
{
    while (true) {
        ++consumed;
        if (consumed > bytes.size()) {
            return Incomplete;
        }
        switch (step(request, static_cast<unsigned char>(bytes[consumed - 1]))) {
        case Step::kNext:
            break;
        case Step::kComplete:
            return Complete;
        case Step::kError:
            return Error;
        }
    }
}

HttpRequestParser::Step HttpRequestParser::step(HttpRequest& request, unsigned char c)
{
    // Counts head bytes over all calls, so a head that arrives in small pieces meets the same
    // limit. The byte that reaches kMaxHeadBytes is still accepted, the one after it is not. Body
    // states are left out; kMaxBodyBytes bounds the content.
    if (m_state < 34 && ++m_headBytes > kMaxHeadBytes) {
        return Step::kError;
    }
    auto next = [this](uint32_t state) {
        m_state = state;
        return Step::kNext;
    };
    switch (m_state) {
    case 0: // start of the method
        if (isToken(c)) {
            request.m_method += static_cast<char>(c);
            return next(1);
        }
        break;
    case 1: // method
        if (c == ' ') {
            return next(2);
        }
        // The size is tested before the byte is added, so a method has at most 8 characters.
        if (isToken(c) && request.m_method.size() <= 7) {
            request.m_method += static_cast<char>(c);
            return next(1);
        }
        break;
    case 2: // start of the target
        if (isText(c)) {
            request.m_uri += static_cast<char>(c);
            return next(3);
        }
        break;
    case 3: // target
        if (c == ' ') {
            return next(4);
        }
        if (c == '\r') {
            // A request line without a version: HTTP/0.9, ended by its CR.
            request.m_versionMajor = 0;
            request.m_versionMinor = 9;
            return Step::kComplete;
        }
        if (isText(c)) {
            request.m_uri += static_cast<char>(c);
            return next(3);
        }
        break;
    // Four states share one test, with the state as index into the text: state 4 expects 'H' and
    // state 7 'P', which leads to state 8.
    case 4:
    case 5:
    case 6:
    case 7:
        if (c == static_cast<unsigned char>("HTTP"[m_state - 4])) {
            return next(m_state + 1);
        }
        break;
    case 8:
        if (c == '/') {
            request.m_versionMajor = 0;
            request.m_versionMinor = 0;
            return next(9);
        }
        break;
    case 9: // first digit of the major version
        if (isDigit(c)) {
            request.m_versionMajor = c - '0';
            return next(10);
        }
        break;
    case 10: // major version
        if (c == '.') {
            return next(11);
        }
        if (isDigit(c)) {
            request.m_versionMajor = appendDigit(request.m_versionMajor, c);
            return next(10);
        }
        break;
    case 11: // first digit of the minor version
        if (isDigit(c)) {
            request.m_versionMinor = c - '0';
            return next(12);
        }
        break;
    case 12: // minor version
        if (c == '\r') {
            return next(26);
        }
        if (isDigit(c)) {
            request.m_versionMinor = appendDigit(request.m_versionMinor, c);
            return next(12);
        }
        break;
    case 26: // end of the request line
        if (c == '\n') {
            return next(27);
        }
        break;
    case 27: // start of a header line
        if (c == '\r') {
            return next(33);
        }
        // A line that begins with a blank continues the header before it. There has to be one, as
        // states 28 and 31 append to the last entry of the list.
        if (isBlank(c) && !request.m_headers.empty()) {
            return next(28);
        }
        if (isToken(c)) {
            HttpRequest::Header header;
            header.name.reserve(kHeaderReserve);
            header.value.reserve(kHeaderReserve);
            header.name += static_cast<char>(c);
            request.m_headers.push_back(std::move(header));
            return next(29);
        }
        break;
    case 28: // leading white space of a continuation line
        if (isBlank(c)) {
            return next(28);
        }
        // A continuation line of blanks alone adds nothing, so the header's value stands as it was
        // and needs no second look.
        if (c == '\r') {
            return next(32);
        }
        if (isText(c)) {
            // The leading blanks are dropped and the text joins the earlier value directly: "ab"
            // continued by "  cd" becomes "abcd".
            request.m_headers.back().value += static_cast<char>(c);
            return next(31);
        }
        break;
    case 29: // header name
        if (c == ':') {
            return next(30);
        }
        if (isToken(c)) {
            request.m_headers.back().name += static_cast<char>(c);
            return next(29);
        }
        break;
    // Exactly one space belongs to the syntax here. Further ones reach state 31 and become part of
    // the value.
    case 30: // after the colon
        if (c == ' ') {
            return next(31);
        }
        break;
    case 31: // header value
        if (c == '\r') {
            // Evaluated at the CR, when the value is whole as far as this line goes. If a
            // continuation follows, the check runs again on the longer value.
            if (endOfHeaderLine(request) == Step::kError) {
                return Step::kError;
            }
            return next(32);
        }
        if (isText(c)) {
            request.m_headers.back().value += static_cast<char>(c);
            return next(31);
        }
        break;
    case 32: // end of a header line
        if (c == '\n') {
            return next(27);
        }
        break;
    case 33: // after the CR of the blank line
        return endOfHeaders(request, c);
    case 34: // body of stated length
        // Cannot wrap below zero, because endOfHeaders enters this state only with a nonzero size.
        // The request completes on the last body byte itself, without waiting for another.
        --m_contentSize;
        request.m_content += static_cast<char>(c);
        return m_contentSize == 0 ? Step::kComplete : Step::kNext;
    // "5 CR LF hello CR LF 0 CR LF CR LF" runs through 35, 38, five times 45, then 43, 44 and back
    // to 35 for the "0", then 38, 39 and 40, where the last LF completes the request.
    case 35: // chunk size
        if (isLetterOrDigit(c) && m_chunkSizeText.size() < kMaxChunkSizeText) {
            m_chunkSizeText += static_cast<char>(c);
            return next(35);
        }
        if (c == ';') {
            return next(36);
        }
        if (c == '\r') {
            return next(38);
        }
        break;
    // Name and value share the code and differ only in that '=' leads from 36 to 37. The extension
    // is checked but not kept.
    case 36: // chunk extension name
    case 37: // chunk extension value
        if (isLetterOrDigit(c) || c == ' ') {
            return next(m_state);
        }
        if (c == '=' && m_state == 36) {
            return next(37);
        }
        if (c == '\r') {
            return next(38);
        }
        break;
    // Trailer lines end here too. The size text was cleared by the last chunk, so startOfChunk
    // reads the empty text as 0 and returns to state 39, ready for another trailer or the end.
    case 38: // end of a chunk-size or trailer line
        if (c == '\n') {
            return startOfChunk(request);
        }
        break;
    case 39: // start of a trailer line
        if (c == '\r') {
            return next(40);
        }
        if (isLetter(c)) {
            return next(41);
        }
        break;
    case 40: // end of the message
        if (c == '\n') {
            return Step::kComplete;
        }
        break;
    case 41: // trailer name
        if (isLetterOrDigit(c)) {
            return next(41);
        }
        if (c == ':') {
            return next(42);
        }
        break;
    case 42: // trailer value
        if (isLetterOrDigit(c) || c == ' ') {
            return next(42);
        }
        if (c == '\r') {
            return next(38);
        }
        break;
    case 43: // after chunk data
        if (c == '\r') {
            return next(44);
        }
        break;
    case 44:
        if (c == '\n') {
            return next(35);
        }
        break;
    case 45: // chunk data
        // Only chunk data is kept in the content; sizes, extensions and trailers are read and
        // dropped. State 45 is entered with a nonzero size, so the countdown stops at 0 and moves
        // on to the CR LF behind the data.
        request.m_content += static_cast<char>(c);
        --m_chunkSize;
        return next(m_chunkSize == 0 ? 43 : 45);
    default:
        break;
    }
    // Reached by each break above, that is, by a byte the current state does not accept. The state
    // stays where it was, so the parser cannot go on to another request after this.
    return Step::kError;
}

HttpRequestParser::Step HttpRequestParser::endOfHeaderLine(HttpRequest& request)
{
    // Only a POST or PUT (case counts) announces a body the parser reads.
    if (request.m_method != "POST" && request.m_method != "PUT") {
        return Step::kNext;
    }
    const HttpRequest::Header& header = request.m_headers.back();
    if (equalsIgnoringCase(header.name, "Content-Length")) {
        // When the body is not to be read, a zero size makes the request complete at the blank
        // line, and the body bytes stay unconsumed for the caller.
        if (!request.m_parseContent) {
            m_contentSize = 0;
            return Step::kNext;
        }
        if (!readContentLength(header.value, kMaxBodyBytes, m_contentSize)) {
            return Step::kError;
        }
        // Reserving up front is bounded, because readContentLength has already refused anything
        // above kMaxBodyBytes.
        request.m_content.reserve(m_contentSize);
    } else if (equalsIgnoringCase(header.name, "Transfer-Encoding") && equalsIgnoringCase(header.value, "chunked")) {
        m_chunked = request.m_parseContent;
    }
    return Step::kNext;
}

HttpRequestParser::Step HttpRequestParser::endOfHeaders(HttpRequest& request, unsigned char c)
{
    // A Connection header decides alone, whatever the version. Without one, 1.1 and major versions
    // from 2 up keep the connection, and others leave the request's flag as it was.
    if (const std::string* connection = request.header("Connection")) {
        request.m_keepAlive = equalsIgnoringCase(*connection, "Keep-Alive");
    } else if ((request.m_versionMajor == 1 && request.m_versionMinor == 1) || request.m_versionMajor >= 2) {
        request.m_keepAlive = true;
    }
    // A body follows: this byte is taken as the blank line's LF without being looked at.
    if (m_chunked) {
        m_state = 35;
        return Step::kNext;
    }
    // Tested after the chunked case, so a request that announces both is read in chunks and its
    // stated length goes unused.
    if (m_contentSize != 0) {
        m_state = 34;
        return Step::kNext;
    }
    return c == '\n' ? Step::kComplete : Step::kError;
}

HttpRequestParser::Step HttpRequestParser::startOfChunk(HttpRequest& request)
{
    // The limit holds for the sum of the chunks, not for each. With 30 bytes already read, a chunk
    // may have at most kMaxBodyBytes - 30, and as every chunk passes this test the subtraction
    // does not go below zero.
    const uint64_t room = kMaxBodyBytes - request.m_content.size();
    if (!readChunkSize(m_chunkSizeText, room, m_chunkSize)) {
        return Step::kError;
    }
    // Has to be empty before the next size line, whose digits would otherwise be added to the old
    // ones; the trailer lines rely on it as well.
    m_chunkSizeText.clear();
    request.m_content.reserve(request.m_content.size() + m_chunkSize);
    // Size 0 marks the last chunk and leads to the trailers; any other size leads to the data.
    m_state = m_chunkSize == 0 ? 39 : 45;
    return Step::kNext;
}

// "example.com:8080" gives "example.com". A value with two or more colons, such as "::1" or
// "[::1]:80", is returned whole, since its first colon does not start a port, and so is ":80",
// which would leave an empty host.
std::string hostWithoutPort(const std::string& value)
{
    const size_t colon = value.find(':');
    if (colon == std::string::npos || value.find(':', colon + 1) != std::string::npos || colon == 0) {
        return value;
    }
    return value.substr(0, colon);
}

// Escapes what would end or split the query and keeps escapes the client already wrote, so they
// are not encoded twice: "a b%41%zz" becomes "a%20b%41%25zz".
std::string queryValue(std::string_view text)
{
    static const char kHex[] = "0123456789ABCDEF";
    static constexpr std::string_view kNeverAsIs = "#&+;\"<>\\^`{|}";
    const auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A '%' stays only in front of two hexadecimal digits; the length test comes first so that
        // neither index runs past the end. Just the '%' is settled here, its digits pass as
        // ordinary characters in the next rounds.
        const bool escape = c == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2]);
        const bool unsafe =
            c <= 0x20 || c >= 0x7F || c == '%' || kNeverAsIs.find(static_cast<char>(c)) != kNeverAsIs.npos;
        if (escape || !unsafe) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The upper four bits give the first digit, the lower four the second: a space, 0x20,
            // is written as %20. Bytes from 0x7F up are escaped one by one in the same way.
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

} // namespace kvproxy
