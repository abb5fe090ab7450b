// The store's file reader against arbitrary bytes: what it accepts renders and reads back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/store/PropertyFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::optional<platform::PropertyDict> dict =
        platform::parsePropertyFile(std::string(reinterpret_cast<const char*>(data), size));
    if (dict) {
        const std::optional<platform::PropertyDict> again =
            platform::parsePropertyFile(platform::renderPropertyFile(*dict));
        if (!again || *again != *dict) {
            std::abort();
        }
    }
    return 0;
}
