// Feeds hostile input to a game's packet filter: DNS messages from the network (decided,
// learned from and rewritten in place), operations documents and divert documents from other
// processes, and flows. The first byte picks the entry point; the rest is its input. Nothing may
// crash, hang or write outside the message.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/EndPointAdapter.h"
#include "divert/packetFilter.h"

namespace {

// Rewrites and rules in place before each input, so the rewrite and learning paths run.
const char* const kBaseDocument = R"({"dnsResponseReplace":[{"domain":"rewrite.test","ip":"192.0.2.10"}],
  "divert":{"domain_name":{"domain_name_data":[{"block":["learn.test"]}]},
            "tuple":[{"outTag":"local","protocol":17,"destDomain":"learn.test","destPort":53}]}})";

uint32_t read32(const uint8_t* data)
{
    return (uint32_t(data[0]) << 24) | (data[1] << 16) | (data[2] << 8) | data[3];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65535) {
        return 0;
    }
    kvproxy::PacketFilter::Hooks hooks;
    hooks.hostsResolver = [](const std::string&) { return std::vector<std::string>{}; };
    kvproxy::PacketFilter filter(nullptr, 0, hooks);
    filter.setDivertConfig(kBaseDocument, false);

    const uint8_t selector = data[0] % 4;
    const uint8_t* input = data + 1;
    const size_t length = size - 1;
    const std::string text(reinterpret_cast<const char*>(input), length);
    // A divert document names a geosite file to load; keep the fuzzer to its own input.
    if (text.find("geositePath") != std::string::npos) {
        return 0;
    }
    switch (selector) {
    case 0: {
        std::vector<uint8_t> message(input, input + length);
        auto endpoint = std::make_shared<kvproxy::EndPointAdapter>(0x0A0A0A02, 53, 17, "", 0, 0);
        filter.filterDns(message.data(), static_cast<uint32_t>(message.size()), endpoint);
        break;
    }
    case 1:
        filter.setDivertOption(text);
        break;
    case 2:
        filter.setDivertConfig(text, false);
        break;
    default:
        if (length >= 12) {
            auto source = std::make_shared<kvproxy::EndPointAdapter>(read32(input), uint16_t(input[4] << 8 | input[5]),
                                                                     input[6], "", 0, 0);
            auto destination =
                std::make_shared<kvproxy::EndPointAdapter>(read32(input + 7), uint16_t(input[11]), input[6], "", 0, 0);
            destination->m_isGame = input[6] & 1;
            filter.routeCallBack(source, destination);
        }
        break;
    }
    return 0;
}
