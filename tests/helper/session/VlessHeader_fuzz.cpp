// Fuzz target for the VLESS headers: the input as a response, as a user id text, and as a host
// name whose request must come out at the size the protocol gives it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "session/VlessHeader.h"

using namespace kvproxy::vless;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ResponseView response = readResponse(std::span(data, size));
    if (response.status == ResponseView::Status::Accepted && (size < kResponseSize || data[1] != 0)) {
        std::abort();
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const UserId user = parseUserId(text);

    RequestTarget target;
    target.port = static_cast<uint16_t>(size);
    target.hostName = text;
    std::vector<uint8_t> out(kRequestFixedSize + 1 + kMaxHostName);
    const auto written = writeRequest(user, target, out);
    if (written.has_value() != (size <= kMaxHostName)) {
        std::abort();
    }
    if (written && size > 0 && *written != kRequestFixedSize + 1 + size) {
        std::abort();
    }
    return 0;
}
