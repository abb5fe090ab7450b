// IPv4 address text helpers.
#include "common/AddressText.h"

#include <cstdio>
#include <vector>

#include "common/FarloLog.h"
#include "common/ip/IPv4Addr.h"
#include "common/ip/IPv6Addr.h"

namespace kvproxy {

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
    std::vector<int> numbers;
    int value = -1;
    for (char c : text + ".") {
        if (c == '.') {
            if (value < 0) {
                return false;
            }
            numbers.push_back(value);
            value = -1;
        } else if (c >= '0' && c <= '9' && value < 1000) {
            value = (value < 0 ? 0 : value * 10) + (c - '0');
        } else {
            return false; // an IPv6 text
        }
    }
    if (numbers.size() != 4) {
        return false;
    }
    return numbers[0] == 10 || (numbers[0] == 172 && numbers[1] >= 16 && numbers[1] <= 31) ||
           (numbers[0] == 192 && numbers[1] == 168);
}

uint32_t prefixLenToNetmask(int prefixLen)
{
    if (prefixLen <= 0) {
        return 0;
    }
    return ~uint32_t{0} << ((32 - prefixLen) % 32);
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
