// Feeds arbitrary bytes, cut in arbitrary places, to the service channel's frame reader: it must
// never crash, never hold more than the limit, and give the same bodies however the input is cut.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/channel/ServiceFrame.h"

namespace {

std::vector<std::string> readAll(const uint8_t* data, size_t size, size_t step)
{
    platform::ServiceFrameReader reader;
    std::vector<std::string> bodies;
    std::string body;
    for (size_t offset = 0; offset < size; offset += step) {
        reader.append(reinterpret_cast<const char*>(data) + offset, std::min(step, size - offset));
        platform::ServiceFrameReader::Result result;
        while ((result = reader.next(body)) == platform::ServiceFrameReader::Result::Message) {
            if (body.size() > platform::kServiceFrameMax) {
                std::abort();
            }
            bodies.push_back(body);
        }
        if (result == platform::ServiceFrameReader::Result::TooLarge) {
            bodies.push_back("<broken>");
            break;
        }
    }
    return bodies;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const size_t step = 1 + data[0] % 16;
    if (readAll(data + 1, size - 1, step) != readAll(data + 1, size - 1, size)) {
        std::abort();
    }
    return 0;
}
