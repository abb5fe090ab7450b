// HTTP request reading and Host rewriting with any bytes: the parser through both entries, whole
// and in two reads (the same result, the count within its read), the requests of a stream one
// after another, and the rewriter fed whole and in two parts (the same bytes sent on).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/HostRewriter.h"
#include "http/HttpRequestParser.h"

namespace {

using kvproxy::HttpRequest;
using kvproxy::HttpRequestParser;
using kvproxy::RequestParser;

RequestParser::ParseResult parse(std::string_view bytes, size_t cut, bool content, HttpRequest& request,
                                 uint64_t& consumed)
{
    HttpRequestParser parser;
    consumed = 0;
    RequestParser::ParseResult result = parser.parseWithState(request, bytes.substr(0, cut), consumed, content);
    if (result != RequestParser::Incomplete) {
        return result;
    }
    if (consumed != cut + 1) {
        std::abort();
    }
    consumed = 0;
    result = parser.parseWithState(request, bytes.substr(cut), consumed, content);
    if (result != RequestParser::Incomplete) {
        consumed += cut;
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const bool content : {false, true}) {
        HttpRequest whole;
        HttpRequest split;
        uint64_t wholeCount = 0;
        uint64_t splitCount = 0;
        const auto a = parse(bytes, size, content, whole, wholeCount);
        const auto b = parse(bytes, size / 2, content, split, splitCount);
        if (a != b || wholeCount > size + 1 || (a != RequestParser::Incomplete && wholeCount != splitCount) ||
            whole.toString() != split.toString()) {
            std::abort();
        }
    }
    // The requests of a stream, one after another.
    std::string_view rest = bytes;
    while (!rest.empty()) {
        HttpRequestParser parser;
        HttpRequest request;
        uint64_t consumed = 0;
        if (parser.parseWithState(request, rest, consumed, true) != RequestParser::Complete) {
            break;
        }
        if (consumed == 0 || consumed > rest.size()) {
            std::abort();
        }
        rest.remove_prefix(consumed);
    }
    kvproxy::HostRewriter whole("beta.test");
    kvproxy::HostRewriter halves("beta.test");
    const size_t half = size / 2;
    const std::string out = whole.feed(bytes);
    std::string parts = halves.feed(std::string_view(bytes).substr(0, half));
    parts += halves.feed(std::string_view(bytes).substr(half)); // after the first half, not before
    if (size < kvproxy::HostRewriter::kHoldLimit && out != parts) {
        std::abort();
    }
    return 0;
}
