// IPv4 forwarding of the network namespace (net.ipv4.ip_forward), switched on while the machine
// shares its tunnel with devices on the local network.
#pragma once

#include <optional>
#include <string>

namespace platform {

constexpr const char* kIpForwardingPath = "/proc/sys/net/ipv4/ip_forward";

// The switch's value; nothing when it cannot be read. The file is the calling thread's namespace's.
std::optional<bool> readIpForwarding(const std::string& path = kIpForwardingPath);
// False when it cannot be written (errno set).
bool writeIpForwarding(bool on, const std::string& path = kIpForwardingPath);

} // namespace platform
