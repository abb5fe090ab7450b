// HTTP request reading and Host rewriting with any bytes, fed whole and in two parts.
#include <cstdint>
#include <string>

#include "http/HostRewriter.h"
#include "http/HttpRequestParser.h"
#include "http/RequestSniffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const kvproxy::HttpParse parse = kvproxy::parseHttpRequest(bytes);
    if (parse.status == kvproxy::ParseStatus::kComplete && parse.consumed > bytes.size()) {
        __builtin_trap();
    }
    kvproxy::sniffRequest(bytes, 16384);
    kvproxy::HostRewriter rewriter("beta.test");
    const size_t half = size / 2;
    rewriter.feed(std::string_view(bytes).substr(0, half));
    rewriter.feed(std::string_view(bytes).substr(half));
    return 0;
}
