// Option walk of IPv6 hop-by-hop and destination options headers: each option's length is
// checked against what remains of the header before the option is skipped.
#include "lwip/ip6_options.h"

namespace {

constexpr uint8_t kPad1 = 0;
constexpr uint8_t kPadN = 1;
constexpr uint8_t kRouterAlert = 5;
constexpr size_t kOptionsStart = 2; // behind the next header and length bytes

// What to do with an unknown option: the two high bits of its type (RFC 8200 section 4.2).
Ip6OptionsVerdict unknownOption(uint8_t type)
{
    switch (type >> 6) {
    case 0:
        return Ip6OptionsVerdict::Accept;
    case 1:
        return Ip6OptionsVerdict::Discard;
    case 2:
        return Ip6OptionsVerdict::ParamProblem;
    default:
        return Ip6OptionsVerdict::ParamProblemIfUnicast;
    }
}

} // namespace

Ip6OptionsResult ip6ParseOptions(const uint8_t* hdr, size_t len, bool hopByHop)
{
    Ip6OptionsResult result;
    size_t off = kOptionsStart;
    while (off < len) {
        const uint8_t type = hdr[off];
        if (type == kPad1) {
            off++;
            continue;
        }
        if (len - off < 2 || size_t(hdr[off + 1]) > len - off - 2) {
            result.verdict = Ip6OptionsVerdict::Malformed;
            result.offset = off;
            return result;
        }
        const bool known = type == kPadN || (hopByHop && type == kRouterAlert);
        if (!known) {
            const Ip6OptionsVerdict v = unknownOption(type);
            if (v != Ip6OptionsVerdict::Accept) {
                result.verdict = v;
                result.offset = off;
                return result;
            }
        }
        off += 2 + size_t(hdr[off + 1]);
    }
    return result;
}
