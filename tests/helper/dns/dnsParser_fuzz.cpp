// Feeds arbitrary bytes to the DNS codec as a UDP payload: validity test, decode and the in-place
// answer rewrite must stay inside the bytes given and never crash or hang.
#include <cstdint>
#include <cstring>
#include <vector>

#include "dns/dnsParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65535) {
        return 0;
    }
    kvproxy::DnsParser parser;
    std::vector<uint8_t> packet(data, data + size);
    const auto length = static_cast<uint32_t>(size);
    if (parser.isValidPacket(packet.data(), length)) {
        kvproxy::DnsMessage message = parser.decode(packet.data(), length);
        const uint32_t address = 0x01020304;
        parser.replaceAnswerAddress(packet.data(), length, &address);
        (void)message;
    }
    char text[kvproxy::DnsParser::kNameArea];
    uint16_t used = 0;
    parser.decodeName(packet.data(), length, 12, &used, text, sizeof(text));
    return 0;
}
