// Builds the flow dispatcher from arbitrary divert documents and asks it about a few flows: the
// construction must refuse what it cannot build (deep nesting included) with log lines and never
// crash, hang or recurse without bound; every request must then answer.
#include <cstdint>
#include <memory>
#include <string>

#include "client/EndPointAdapter.h"
#include "common/JsonValue.h"
#include "dispatcher/DefaultDispatcher.h"

namespace {

using dispatcher::DefaultDispatcher;

void askFlows(const std::shared_ptr<DefaultDispatcher>& rules)
{
    // A UDP flow to 3074, a TCP flow with a host name, and a DNS question, as the gateway asks.
    const struct {
        uint32_t address;
        uint16_t port;
        uint8_t protocol;
        const char* host;
    } flows[] = {{0xC0A80001, 3074, 17, ""}, {0x01020304, 443, 6, "Ads.Example.COM."}, {0x08080808, 53, 17, ""}};
    for (const auto& flow : flows) {
        auto remote = std::make_shared<kvproxy::EndPointAdapter>(flow.address, flow.port, flow.protocol, "", 0, 0);
        auto routing = dispatcher::CreateRoutingContext(nullptr, remote, nullptr, flow.host);
        auto outbound = std::make_shared<dispatcher::OutboundContext>(remote);
        rules->Dispatch(routing, outbound);
        rules->CheckNoLocalDispatch(routing, outbound);
    }
    dispatcher::DispatchDnsRequest(rules, "ads.example.com", nullptr, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    rapidjson::Document document;
    kvproxy::parseConfigText(text, document);
    // The engine hands the dispatcher the document's "divert" object; any other value is tried too.
    const kvproxy::JsonValue* divert = kvproxy::json::member(document, "divert");
    askFlows(std::make_shared<DefaultDispatcher>(divert != nullptr ? *divert : document));
    return 0;
}
