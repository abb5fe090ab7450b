// Scans the TCP options area for the MSS option; every read is checked against the bytes left.
#include "lwip/tcp_options.h"

namespace kvproxy {

namespace {
constexpr uint8_t kOptEnd = 0;
constexpr uint8_t kOptNop = 1;
constexpr uint8_t kOptMss = 2;
constexpr uint8_t kOptLenMss = 4;
} // namespace

std::optional<uint16_t> parseTcpMssOption(const uint8_t* opts, size_t len)
{
    std::optional<uint16_t> mss;
    size_t i = 0;
    while (i < len) {
        const uint8_t kind = opts[i];
        if (kind == kOptEnd) {
            break;
        }
        if (kind == kOptNop) {
            ++i;
            continue;
        }
        if (i + 1 >= len) {
            break;
        }
        const uint8_t optlen = opts[i + 1];
        if (kind == kOptMss) {
            if (optlen != kOptLenMss || i + kOptLenMss > len) {
                break;
            }
            mss = static_cast<uint16_t>((opts[i + 2] << 8) | opts[i + 3]);
            i += kOptLenMss;
            continue;
        }
        if (optlen < 2) {
            // A zero or one length would never advance: treat as the end of the options.
            break;
        }
        i += optlen;
    }
    return mss;
}

} // namespace kvproxy
