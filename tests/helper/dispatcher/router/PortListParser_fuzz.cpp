// Fuzz target for the port list parser: any text gives a list of ranges within 0..65535.
#include "dispatcher/router/PortListParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    dispatcher::PortRangeList list;
    dispatcher::parsePortList(list, text);
    for (const dispatcher::PortRange& range : list) {
        if (range.low > 65535 || range.high > 65535) {
            std::abort();
        }
    }
    dispatcher::parsePortRange(text);
    return 0;
}
