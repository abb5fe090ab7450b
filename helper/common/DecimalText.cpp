// Decimal digits to numbers, without overflow.
#include "common/DecimalText.h"

#include <algorithm>

namespace kvproxy {

namespace {

// The magnitude of INT64_MIN is one above INT64_MAX.
constexpr uint64_t kSignedCap = uint64_t{1} << 63;

// The signed value of a read capped at kSignedCap; nothing for a positive 2^63.
std::optional<int64_t> signedValue(const DecimalRead& read)
{
    if (read.negative) {
        // Casting 2^63 to int64_t and negating it would overflow, so the one magnitude that fits
        // only as a negative is handled apart.
        return read.magnitude == kSignedCap ? INT64_MIN : -static_cast<int64_t>(read.magnitude);
    }
    if (read.magnitude > static_cast<uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    return static_cast<int64_t>(read.magnitude);
}

} // namespace

DecimalRead readDecimal(std::string_view text, uint64_t cap, bool allowSign)
{
    DecimalRead read;
    size_t pos = 0;
    if (allowSign && pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        read.negative = text[pos] == '-';
        ++pos;
    }
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        const auto digit = static_cast<uint64_t>(text[pos] - '0');
        ++read.digits;
        // Digits past the cap are still counted, so end lands after the whole run.
        if (read.saturated) {
            continue;
        }
        // The division test keeps magnitude * 10 + digit from wrapping before it is compared with
        // cap. With cap 255, "256" reaches 25, then 256 > 255 holds the value at 255.
        if (read.magnitude > (UINT64_MAX - digit) / 10 || read.magnitude * 10 + digit > cap) {
            read.saturated = true;
            read.magnitude = cap;
            continue;
        }
        read.magnitude = read.magnitude * 10 + digit;
    }
    // A sign without digits counts as nothing read: "-x" gives end 0 and negative false.
    read.end = read.digits == 0 ? 0 : pos;
    if (read.digits == 0) {
        read.negative = false;
    }
    return read;
}

std::optional<uint64_t> parseUnsignedDecimal(std::string_view text, uint64_t max)
{
    const DecimalRead read = readDecimal(text, max, false);
    if (read.digits == 0 || read.end != text.size() || read.saturated) {
        return std::nullopt;
    }
    return read.magnitude;
}

std::optional<int64_t> parseSignedDecimal(std::string_view text, int64_t min, int64_t max)
{
    if (!text.empty() && text.front() == '+') {
        return std::nullopt;
    }
    // The cap of 2^63 lets INT64_MIN through; the same magnitude without a minus is not saturated
    // and is turned down by signedValue.
    const DecimalRead read = readDecimal(text, kSignedCap, true);
    if (read.digits == 0 || read.end != text.size() || read.saturated) {
        return std::nullopt;
    }
    const std::optional<int64_t> value = signedValue(read);
    return value && *value >= min && *value <= max ? value : std::nullopt;
}

int64_t leadingDecimal(std::string_view text, int64_t min, int64_t max, std::string_view skipped)
{
    // Text made only of skipped characters gives npos, which substr would reject with an
    // exception.
    const size_t start = std::min(text.find_first_not_of(skipped), text.size());
    const DecimalRead read = readDecimal(text.substr(start), kSignedCap, true);
    // Only a positive value above INT64_MAX has no signed form, so INT64_MAX stands in for it
    // before the clamp.
    return std::clamp(signedValue(read).value_or(INT64_MAX), min, max);
}

} // namespace kvproxy
