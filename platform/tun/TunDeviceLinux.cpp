// The tun device through /dev/net/tun and TUNSETIFF (TUNSETOFFLOAD for the offloads).
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/tun/TunDevice.h"

namespace platform {

namespace {

TunOpenResult openWith(const std::string& name, bool offload)
{
    TunOpenResult result;
    result.failedCall = "ioctl(TUNSETIFF)";
    const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        result.error = errno;
        result.failedCall = "open(/dev/net/tun)";
        return result;
    }
    ifreq request{};
    int flags = IFF_TUN | IFF_NO_PI | IFF_TUN_EXCL; // IFF_TUN_EXCL is the sign bit
    if (offload) {
        flags |= IFF_VNET_HDR;
    }
    request.ifr_flags = static_cast<short>(flags);
    std::memcpy(request.ifr_name, name.data(), name.size());
    if (ioctl(fd, TUNSETIFF, &request) != 0) {
        result.error = errno;
        result.busy = errno == EBUSY || errno == EEXIST;
        close(fd);
        return result;
    }
    if (offload && ioctl(fd, TUNSETOFFLOAD, TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6) != 0) {
        result.error = errno;
        result.failedCall = "ioctl(TUNSETOFFLOAD)";
        close(fd);
        return result;
    }
    result.fd = fd;
    result.offload = offload;
    result.name.assign(request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ));
    return result;
}

} // namespace

TunOpenResult openTunDevice(const std::string& name, bool offload)
{
    if (name.empty() || name.size() >= IFNAMSIZ) {
        TunOpenResult result;
        result.failedCall = "ioctl(TUNSETIFF)";
        result.error = EINVAL;
        return result;
    }
    if (offload) {
        TunOpenResult result = openWith(name, true);
        // A kernel without the header or the offloads still has the plain device; a name that is
        // taken is taken either way.
        if (result.fd >= 0 || result.busy) {
            return result;
        }
    }
    return openWith(name, false);
}

} // namespace platform
