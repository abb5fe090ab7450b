// IPv4 address text helpers.
#include "common/AddressText.h"

#include <cstdio>

#include "common/FarloLog.h"
#include "common/ip/IPv4Addr.h"
#include "common/ip/IPv6Addr.h"

namespace kvproxy {

// Prints host-order IPv4 numbers as dotted text and answers yes-or-no questions about address
// texts. Unparsable text does not reach callers as an exception: the checks catch what the parsers
// throw and answer false. The private-range test runs the general check first and then works on
// the number, while the network comparison masks both numbers and compares their printed forms.
std::string ipv4ToString(uint32_t hostOrder)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (hostOrder >> 24) & 0xffu, (hostOrder >> 16) & 0xffu,
                  (hostOrder >> 8) & 0xffu, hostOrder & 0xffu);
    return text;
}

bool checkIpAddress(const std::string& text)
{
    try {
        IPv4::Addr::fromString(text);
        return true;
    } catch (const std::exception& e) {
        KV_LOG_DEBUG("check ipv4 failed:%s, ip:%s", e.what(), text.c_str());
    }
    try {
        IPv6::Addr::fromString(text);
        return true;
    } catch (const std::exception& e) {
        KV_LOG_DEBUG("check ipv6 failed:%s, ip:%s", e.what(), text.c_str());
    }
    return false;
}

bool isPrivateIPv4Address(const std::string& text)
{
    if (!checkIpAddress(text)) {
        return false;
    }
    const std::optional<uint32_t> address = IPv4::readAddress(text); // nothing for an IPv6 text
    if (!address) {
        return false;
    }
    const uint32_t first = *address >> 24;
    const uint32_t second = (*address >> 16) & 0xFFu;
    return first == 10 || (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168);
}

bool isSameNetwork(const std::string& first, const std::string& second, const std::string& netmask)
{
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t mask = 0;
    try {
        a = IPv4::Addr::fromString(first);
        b = IPv4::Addr::fromString(second);
        mask = IPv4::Addr::fromString(netmask);
    } catch (const std::exception&) {
        return false;
    }
    const std::string mainNetwork = ipv4ToString(a & mask);
    const std::string checkNetwork = ipv4ToString(b & mask);
    KV_LOG_INFO("mainNetwork:%s, checkNetwork:%s", mainNetwork.c_str(), checkNetwork.c_str());
    return mainNetwork == checkNetwork;
}

} // namespace kvproxy
