// IPv4 text parsing and netmask arithmetic.
#include "common/ip/IPv4Addr.h"

#include <arpa/inet.h>

#include <cerrno>

namespace kvproxy::IPv4 {

uint32_t parseAddress(const std::string& text, const char* title)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) {
        // inet_pton reports a malformed text by its result alone; EINVAL is what it means.
        throw ipv4_exception(
            IP::formatParseError(text, title, "v4", std::make_error_code(std::errc::invalid_argument)));
    }
    return ntohl(parsed.s_addr);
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
    if (prefixLen == 0) {
        return 0;
    }
    return ~uint32_t{0} << (32 - prefixLen);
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
