// Fuzz target for the latency-traffic rules: any text, read as a profile's "pingTrafficMatch"
// object, is taken or refused without crashing, and the rules it leaves decide flows of every
// protocol and both address forms.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include <boost/asio/ip/address_v6.hpp>

#include "common/JsonValue.h"
#include "ping/PingTrafficMatcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rapidjson::Document document;
    if (kvproxy::parseConfigText(std::string_view(reinterpret_cast<const char*>(data), size), document) !=
        kvproxy::JsonText::Parsed) {
        return 0;
    }
    kvproxy::PingTrafficMatcher matcher;
    matcher.init(document);
    auto source = std::make_shared<kvproxy::EndPointAdapter>(0xC0A80102, 5000, 17, "tunnel", 0, 0);
    for (uint8_t protocol : {1, 6, 17}) {
        kvproxy::EndPointAdapter v4(0x0A000001, 27015, protocol, "hk", 0, 0);
        kvproxy::EndPointAdapter v6(boost::asio::ip::make_address_v6("2001:db8::1"), 27015, protocol, "hk", 0, 0);
        matcher.match(v4, source, 3000000);
        matcher.match(v6, nullptr, 1000);
    }
    return 0;
}
