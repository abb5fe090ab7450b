// What the first-bytes sniffers share: a request record that collects what has been read, and a
// parser that keeps its place in a state machine between calls. Bytes arrive in reads of any
// size; each call is given only the bytes that are new since the last one, so a request cut
// across several reads parses as if it had come in one piece, and no byte is read twice. Both
// are plain values (copy them at any point and parsing goes on from the copy); nothing is ever
// destroyed through a base pointer. Pure: no I/O, no logging, no globals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvproxy {

class Request {
public:
    // The request's text form; empty for kinds that have none.
    virtual std::string toString() const = 0;

    // Read the body that the request announces and keep it (HTTP only); set by parseWithState.
    bool m_parseContent = false;

protected:
    Request() = default;
    Request(const Request&) = default;
    Request& operator=(const Request&) = default;
    ~Request() = default;
};

class RequestParser {
public:
    enum ParseResult : int32_t {
        Complete = 0,   // the request ended at the byte last examined
        Incomplete = 1, // every byte was examined and the request goes on in the next bytes
        Error = 2,      // the byte last examined is not allowed where it stands: not this protocol
    };

    // Parses `bytes`, the bytes new since the last call, into `request`, which must be the
    // parser's own kind (another raises std::bad_cast). `consumed` is 0 on entry; on return it is
    // the number of bytes up to and including the one that ended the request (Complete; the
    // bytes after it belong to the stream and are not examined), the position counted from 1 of
    // the offending byte (Error), or the size of `bytes` plus 1 (Incomplete). After Complete or
    // Error the parser is not called again.
    virtual ParseResult parse(Request& request, std::string_view bytes, uint64_t& consumed) = 0;
    // Sets the request's m_parseContent to `parseContent`, then does what parse does.
    virtual ParseResult parseWithState(Request& request, std::string_view bytes, uint64_t& consumed,
                                       bool parseContent) = 0;

protected:
    RequestParser() = default;
    RequestParser(const RequestParser&) = default;
    RequestParser& operator=(const RequestParser&) = default;
    ~RequestParser() = default;
};

} // namespace kvproxy
