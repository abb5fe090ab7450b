// One byte of a /proc/sys file, read with one open and one read.
#include "platform/system/SysctlByte.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

std::optional<char> readSysctlByte(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    char value = 0;
    const ssize_t n = read(fd, &value, 1);
    close(fd);
    if (n != 1) {
        return std::nullopt;
    }
    return value;
}

} // namespace platform
