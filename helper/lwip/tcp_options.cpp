// Scans the TCP options area for the MSS and window scale options; every read is checked against
// the bytes left.
#include "lwip/tcp_options.h"

namespace kvproxy {

namespace {
constexpr uint8_t kOptEnd = 0;
constexpr uint8_t kOptNop = 1;
constexpr uint8_t kOptMss = 2;
constexpr uint8_t kOptWindowScale = 3;
constexpr uint8_t kOptLenMss = 4;
constexpr uint8_t kOptLenWindowScale = 3;
} // namespace

TcpOptions parseTcpOptions(const uint8_t* opts, size_t len)
{
    TcpOptions found;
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
        if (optlen < 2 || optlen > len - i) {
            // A zero or one length would never advance; one past the end is cut off.
            break;
        }
        if (kind == kOptMss) {
            if (optlen != kOptLenMss) {
                break;
            }
            found.mss = static_cast<uint16_t>((opts[i + 2] << 8) | opts[i + 3]);
        } else if (kind == kOptWindowScale) {
            if (optlen != kOptLenWindowScale) {
                break;
            }
            found.windowScale = opts[i + 2];
        }
        i += optlen;
    }
    return found;
}

} // namespace kvproxy
