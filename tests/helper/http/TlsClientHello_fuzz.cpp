// ClientHello reading with any bytes, whole and in two reads: the same result and record, a count
// within the bytes given, and a server name no longer than the bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/TlsClientHello.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using kvproxy::RequestParser;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    kvproxy::TLSClientHelloParse wholeParser;
    kvproxy::TLSClientHelloRequest whole;
    uint64_t consumed = 0;
    const RequestParser::ParseResult result = wholeParser.parse(whole, bytes, consumed);
    if (consumed > size + 1 || whole.m_serverName.size() > size) {
        std::abort();
    }
    const size_t cut = size / 2;
    kvproxy::TLSClientHelloParse splitParser;
    kvproxy::TLSClientHelloRequest split;
    uint64_t first = 0;
    RequestParser::ParseResult splitResult = splitParser.parse(split, bytes.substr(0, cut), first);
    if (splitResult == RequestParser::Incomplete) {
        uint64_t second = 0;
        splitResult = splitParser.parse(split, bytes.substr(cut), second);
    }
    if (splitResult != result || split.m_serverName != whole.m_serverName || split.m_extensions != whole.m_extensions) {
        std::abort();
    }
    return 0;
}
