// Option walk of neighbour discovery messages: every option length is checked against the bytes
// that remain before the option is looked at.
#include "lwip/nd6_options.h"

namespace {

constexpr uint8_t kOptPrefixInfo = 3;
constexpr uint8_t kOptRedirected = 4;
constexpr uint8_t kOptMtu = 5;
constexpr size_t kPrefixInfoLen = 32;
constexpr size_t kMtuLen = 8;

} // namespace

// Results are pointers into `data`, so they last only as long as that buffer. On failure `out` may
// already be partly filled.
bool nd6ParseOptions(const uint8_t* data, size_t len, uint8_t lladdrType, Nd6Options& out)
{
    size_t off = 0;
    while (off < len) {
        if (len - off < 2) {
            return false;
        }
        const uint8_t type = data[off];
        // The length byte counts units of 8 bytes, header included: 4 means 32 bytes. Zero must
        // fail, or the walk would never advance.
        const size_t optLen = size_t(data[off + 1]) * 8;
        if (optLen == 0 || optLen > len - off) {
            return false;
        }
        const uint8_t* opt = data + off;
        if (type == lladdrType) {
            // Skips the type and length bytes, so a one-unit option yields 6 bytes. A repeated
            // option replaces the earlier one.
            out.lladdr = opt + 2;
            out.lladdrLen = optLen - 2;
        } else if (type == kOptPrefixInfo) {
            if (optLen != kPrefixInfoLen) {
                return false;
            }
            // Prefixes beyond the array's eight are ignored without failing the message.
            if (out.prefixCount < sizeof(out.prefixes) / sizeof(out.prefixes[0])) {
                out.prefixes[out.prefixCount++] = opt;
            }
        } else if (type == kOptMtu) {
            if (optLen != kMtuLen) {
                return false;
            }
            out.hasMtu = true;
            out.mtu = nd6ReadBe32(opt + 4);
        } else if (type == kOptRedirected) {
            // Cannot underflow, as optLen is at least 8 here.
            out.redirectedHeader = opt + 8;
            out.redirectedLen = optLen - 8;
        }
        off += optLen;
    }
    return true;
}
