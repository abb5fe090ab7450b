// Builds deep-check dispatchers from arbitrary "setting" objects and judges a few packets with
// them: construction must refuse what it cannot build with log lines and never crash, hang or
// recurse without bound.
#include <cstdint>
#include <memory>
#include <string>

#include "client/EndPointAdapter.h"
#include "common/JsonValue.h"
#include "dispatcher/DeepCheckDispatcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    rapidjson::Document document;
    kvproxy::parseConfigText(text, document);
    dispatcher::DeepCheckDispatcher rules(document);
    static const uint8_t kPayload[] = {0x0a, 0x0b, 0x0c, 0x0d};
    auto remote = std::make_shared<kvproxy::EndPointAdapter>(0x01010101, 9, 17, "", 0, 0);
    for (uint32_t ordinal = 1; ordinal <= 3; ++ordinal) {
        auto buffer = dispatcher::copyPacketBuffer(kPayload, sizeof kPayload);
        auto outbound = std::make_shared<dispatcher::OutboundContext>();
        outbound->buffer = buffer;
        rules.Dispatch(std::make_shared<dispatcher::RoutingContext>(remote, "", buffer, ordinal), outbound);
    }
    return 0;
}
