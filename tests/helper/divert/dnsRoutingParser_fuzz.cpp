// Feeds arbitrary text to the DNS routing section reader: it must never crash or hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/JsonValue.h"
#include "divert/dnsRoutingParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rapidjson::Document document;
    kvproxy::parseConfigText(std::string_view(reinterpret_cast<const char*>(data), size), document);
    const kvproxy::DnsRouting routing = kvproxy::parseDnsRouting(document);
    (void)routing;
    return 0;
}
