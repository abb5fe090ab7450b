// The tun device's connection record, as the engine client's connect-info query returns it.
#pragma once

#include <cstdint>
#include <string>

namespace kvproxy {

struct ConnectInfo {
    uint32_t mode = 0;
    std::string serverAddress;
    std::string vip4;
    std::string vgw4;
    std::string vgw6;
    std::string vip6;
    std::string tunName;
    std::string tunIndex;
    std::string tunGuid;
    std::string connectedPort;

    bool operator==(const ConnectInfo&) const = default;
};

} // namespace kvproxy
