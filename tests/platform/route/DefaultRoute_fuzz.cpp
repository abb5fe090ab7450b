// The route dump reader against arbitrary bytes: bounds, alignment and lengths.
#include <cstddef>
#include <cstdint>

#include "platform/route/DefaultRoute.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    platform::parseRouteDump(data, size);
    return 0;
}
