/*
 * Reads configuration texts into delay ranges and IPv4 networks, and turns a range into one
 * concrete delay and a delay into timer ticks. The functions keep no state and depend on their
 * arguments alone. parseDelayText swaps, raises or refuses odd ranges before handing one out, so
 * drawDelay only has to tell a fixed range from a drawn one. Refused input comes back as an empty
 * optional or as a reason text.
 */
#include "protocol/DelayRange.h"

#include <limits>
#include <vector>

#include "common/DecimalText.h"
#include "common/StringUtils.h"
#include "common/ip/IPv4Addr.h"

namespace kvproxy {

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

bool startsWithDigit(std::string_view text)
{
    return !text.empty() && text.front() >= '0' && text.front() <= '9';
}

// The number at the start of a piece that begins with a digit; held at the largest delay a
// range can carry rather than wrapped.
int32_t leadingNumber(std::string_view text)
{
    const DecimalRead read = readDecimal(text, static_cast<uint64_t>(std::numeric_limits<int32_t>::max()), false);
    return static_cast<int32_t>(read.magnitude);
}

} // namespace

std::optional<DelayRange> parseDelayText(std::string_view text)
{
    int32_t min = 0;
    int32_t max = 0;
    if (text.find('-') == std::string_view::npos) {
        if (!startsWithDigit(text)) {
            return std::nullopt;
        }
        min = leadingNumber(text);
        if (min == 0) {
            return std::nullopt;
        }
    } else {
        const std::vector<std::string> pieces = splitString(text, "-");
        // A text with a hyphen can still give a single piece, as "-80" does; it is then a fixed
        // delay, with max left at 0.
        if (pieces.size() == 1) {
            if (!startsWithDigit(pieces[0])) {
                return std::nullopt;
            }
            min = leadingNumber(pieces[0]);
            if (min == 0) {
                return std::nullopt;
            }
        } else if (pieces.size() == 2) {
            if (!startsWithDigit(pieces[0]) || !startsWithDigit(pieces[1])) {
                return std::nullopt;
            }
            min = leadingNumber(pieces[0]);
            max = leadingNumber(pieces[1]);
        } else {
            return std::nullopt;
        }
    }
    if (min == 0 && max == 0) {
        return std::nullopt;
    }
    // A max of 0 means fixed, so "100-0" must not be swapped and stays {100, 0}, while "150-50"
    // becomes {50, 150}. The swapped lower bound is above 0 already and needs no raising.
    if (max > 0 && min > max) {
        return DelayRange{max, min};
    }
    return DelayRange{min == 0 ? 1 : min, max};
}

std::variant<IpMask, std::string> parseIpMask(std::string_view text)
{
    std::string addressText(text);
    uint32_t mask = kAllOnes;
    std::optional<std::string> maskText;
    if (text.find('/') != std::string_view::npos) {
        const std::vector<std::string> pieces = splitString(text, "/");
        if (pieces.empty()) {
            return std::string("no address in the entry");
        }
        addressText = pieces[0];
        if (pieces.size() == 2 && startsWithDigit(pieces[1])) {
            // The prefix length counts modulo 32 (40 is /8), read without overflow.
            uint32_t modulo = 0;
            bool zero = true;
            for (char c : pieces[1]) {
                if (c < '0' || c > '9') {
                    break;
                }
                modulo = (modulo * 10 + static_cast<uint32_t>(c - '0')) % 32;
                zero = zero && c == '0';
            }
            // Shifting a 32-bit value by 32 is undefined, hence the outer modulo: "/32" gives
            // shift 0 and all ones. The zero flag keeps "/0" apart from it, as both leave modulo
            // 0. For "/40", modulo is 8, the shift 24 and the mask 0xFF000000.
            mask = zero ? 0 : kAllOnes << ((32 - modulo) % 32);
        }
    } else if (text.find(':') != std::string_view::npos) {
        const std::vector<std::string> pieces = splitString(text, ":");
        if (pieces.empty()) {
            return std::string("no address in the entry");
        }
        addressText = pieces[0];
        if (pieces.size() == 2) {
            maskText = pieces[1];
        }
    }
    const std::optional<uint32_t> address = IPv4::readAddress(addressText);
    if (!address) {
        return "not an IPv4 address: " + addressText;
    }
    if (maskText) {
        const std::optional<uint32_t> dotted = IPv4::readAddress(*maskText);
        if (!dotted) {
            return "not an IPv4 mask: " + *maskText;
        }
        mask = *dotted;
    }
    return IpMask{*address, mask};
}

int32_t drawDelay(const DelayRange& range, uint32_t random)
{
    if (range.upper == 0 || range.upper <= range.lower) {
        return range.lower;
    }
    // Computed in 64 bits because 0 to the int32_t maximum spans 2^31 values. For {50, 150} the
    // span is 101, so a random of 205 leaves 3 and gives 53.
    const int64_t span = static_cast<int64_t>(range.upper) - range.lower + 1;
    return static_cast<int32_t>(range.lower + static_cast<int64_t>(random % static_cast<uint64_t>(span)));
}

int64_t delayTicks(int32_t milliseconds)
{
    const int64_t ms = milliseconds;
    // The shift truncates: 1000 ms gives 1000 + 23 = 1023 ticks, and a delay from 0 to 42 ms gains
    // nothing. The 64-bit copy keeps 3 * ms from overflowing.
    return ms + ((3 * ms) >> 7);
}

} // namespace kvproxy
