// IPv4 text conversion for the configuration readers.
#include "client/Ipv4Text.h"

#include <arpa/inet.h>

namespace kvproxy {

std::optional<uint32_t> parseIpv4Text(const std::string& text)
{
    in_addr address{};
    // inet_pton rather than inet_addr: inet_addr answers 255.255.255.255 for text it cannot read,
    // which is indistinguishable from the broadcast address.
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
        return std::nullopt;
    }
    return address.s_addr;
}

} // namespace kvproxy
