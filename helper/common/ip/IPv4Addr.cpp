// IPv4 text parsing and netmask arithmetic.
#include "common/ip/IPv4Addr.h"

#include <cerrno>

#include "common/AddressText.h"
#include "common/DecimalText.h"

namespace kvproxy::IPv4 {

std::optional<uint32_t> readAddress(std::string_view text)
{
    uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.') {
                return std::nullopt;
            }
            text.remove_prefix(1);
        }
        const DecimalRead number = readDecimal(text, 255, false);
        // "010" is refused rather than read as decimal or as octal (inet_aton would take 8).
        if (number.digits == 0 || number.saturated || (number.digits > 1 && text.front() == '0')) {
            return std::nullopt;
        }
        address = address << 8 | static_cast<uint32_t>(number.magnitude);
        text.remove_prefix(number.end);
    }
    return text.empty() ? std::optional<uint32_t>(address) : std::nullopt;
}

uint32_t parseAddress(const std::string& text, const char* title)
{
    if (std::optional<uint32_t> address = readAddress(text)) {
        return *address;
    }
    // A malformed text has no error number of its own; EINVAL is what it means.
    throw ipv4_exception(IP::formatParseError(text, title, "v4", std::make_error_code(std::errc::invalid_argument)));
}

uint32_t Addr::fromString(const std::string& text)
{
    return parseAddress(text, nullptr);
}

uint32_t Addr::netmaskFromPrefixLen(unsigned prefixLen)
{
    if (prefixLen > 32) {
        throw ipv4_exception("bad prefix len");
    }
    return prefixLenToNetmask(static_cast<int>(prefixLen));
}

int Addr::prefixLenOrNegative(uint32_t netmask)
{
    // Bisection over the 33 possible lengths: a contiguous mask is ordered by its length.
    unsigned low = 0;
    unsigned high = 32;
    while (low <= high) {
        const unsigned mid = (low + high) / 2;
        const uint32_t candidate = netmaskFromPrefixLen(mid);
        if (candidate == netmask) {
            return static_cast<int>(mid);
        }
        if (candidate < netmask) {
            low = mid + 1;
        } else {
            if (mid == 0) {
                break;
            }
            high = mid - 1;
        }
    }
    return -1;
}

unsigned Addr::prefixLen(uint32_t netmask)
{
    const int len = prefixLenOrNegative(netmask);
    if (len < 0) {
        throw ipv4_exception("malformed netmask");
    }
    return static_cast<unsigned>(len);
}

} // namespace kvproxy::IPv4
