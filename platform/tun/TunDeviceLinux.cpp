// The tun device through /dev/net/tun and TUNSETIFF.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/tun/TunDevice.h"

namespace platform {

TunOpenResult openTunDevice(const std::string& name)
{
    TunOpenResult result;
    result.failedCall = "ioctl(TUNSETIFF)";
    if (name.empty() || name.size() >= IFNAMSIZ) {
        result.error = EINVAL;
        return result;
    }
    const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        result.error = errno;
        result.failedCall = "open(/dev/net/tun)";
        return result;
    }
    ifreq request{};
    request.ifr_flags = static_cast<short>(IFF_TUN | IFF_NO_PI | IFF_TUN_EXCL); // IFF_TUN_EXCL is the sign bit
    std::memcpy(request.ifr_name, name.data(), name.size());
    if (ioctl(fd, TUNSETIFF, &request) != 0) {
        result.error = errno;
        result.busy = errno == EBUSY || errno == EEXIST;
        close(fd);
        return result;
    }
    result.fd = fd;
    result.name.assign(request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ));
    return result;
}

} // namespace platform
