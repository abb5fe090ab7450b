// The first byte of a kernel setting's file under /proc/sys (a switch such as
// net.ipv4.ip_forward reads "0" or "1"), for the readers that judge its value.
#pragma once

#include <optional>
#include <string>

namespace platform {

// Nothing when the file cannot be opened or holds no byte. /proc/sys/net shows the network
// namespace of the thread that opens it.
std::optional<char> readSysctlByte(const std::string& path);

} // namespace platform
