// net.ipv4.ip_forward through its /proc/sys file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/netif/IpForwarding.h"
#include "platform/system/SysctlByte.h"

namespace platform {

std::optional<bool> readIpForwarding(const std::string& path)
{
    const std::optional<char> value = readSysctlByte(path);
    // A missing value and a character other than '0' or '1' both give nothing, so an unexpected
    // reading is not taken for "off".
    if (!value || (*value != '0' && *value != '1')) {
        return std::nullopt;
    }
    return *value == '1';
}

bool writeIpForwarding(bool on, const std::string& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const char* text = on ? "1\n" : "0\n";
    const bool written = write(fd, text, 2) == 2;
    // close can overwrite errno, so the write's value is kept here and put back when the write
    // failed. When only close fails, its own errno stands.
    const int writeError = errno;
    const bool closed = close(fd) == 0;
    errno = written ? errno : writeError;
    return written && closed;
}

} // namespace platform
