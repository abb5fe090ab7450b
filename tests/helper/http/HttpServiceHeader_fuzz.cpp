// Fuzz target for the HTTP-service header: the input as the opening bytes of a hand-back
// connection; the action never reaches beyond its field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "http/HttpServiceHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto header = kvproxy::readHttpServiceHeader(data, size);
    if (header.has_value() != (size >= kvproxy::HttpServiceHeader::kSize)) {
        std::abort();
    }
    if (header && header->action.size() > kvproxy::HttpServiceHeader::kActionSize) {
        std::abort();
    }
    return 0;
}
