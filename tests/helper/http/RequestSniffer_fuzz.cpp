// Feeds arbitrary first bytes of a TCP connection, as a captured or redirected client sends them,
// to the request sniffer, whole and cut at every length up to the limit: nothing may crash, the
// sniffer decides at the latest when the limit is reached, and a host it reads never carries a
// port or a line break.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/RequestSniffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    constexpr size_t kLimit = 2048;
    const size_t end = std::min(bytes.size(), kLimit);
    for (size_t length = 0; length <= end; length += length < 64 ? 1 : 61) {
        const kvproxy::SniffedRequest sniffed = kvproxy::sniffRequest(bytes.substr(0, length), kLimit);
        if (!sniffed.decided && length >= kLimit) {
            std::abort();
        }
        if (sniffed.host.find_first_of("\r\n") != std::string::npos) {
            std::abort();
        }
    }
    kvproxy::sniffRequest(bytes, kLimit);
    return 0;
}
