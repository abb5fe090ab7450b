// Printing and checking of IPv4 address texts for the divert policy, the address matchers and
// the interface queries. Host-order numbers: the first dotted number is the most significant byte.
#pragma once

#include <cstdint>
#include <string>

namespace kvproxy {

std::string ipv4ToString(uint32_t hostOrder);
// True for a valid IPv4 or IPv6 address text.
bool checkIpAddress(const std::string& text);
// True for an IPv4 text in 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16 (RFC 1918).
bool isPrivateIPv4Address(const std::string& text);
// Host-order netmask of a prefix length from 0 to 32; a negative length gives 0 and one above 32
// all ones (a shift by 32 or by a negative count would be undefined).
constexpr uint32_t prefixLenToNetmask(int prefixLen)
{
    if (prefixLen <= 0) {
        return 0;
    }
    return prefixLen >= 32 ? ~uint32_t{0} : ~uint32_t{0} << (32 - prefixLen);
}
// True when both IPv4 addresses have the same network part under the netmask; false when any of
// the three texts is not a dotted IPv4 address.
bool isSameNetwork(const std::string& first, const std::string& second, const std::string& netmask);

} // namespace kvproxy
