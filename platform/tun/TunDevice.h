// Opening a Linux tun device: layer 3 (IFF_TUN), bare IP packets (IFF_NO_PI), and only a device
// of that name that nobody has yet (IFF_TUN_EXCL), so a device in use counts as taken. The device
// belongs to the calling thread's network namespace and goes away when its descriptor is closed.
#pragma once

#include <string>

namespace platform {

struct TunOpenResult {
    int fd = -1;                 // open, non-blocking and close-on-exec; -1 on failure
    int error = 0;               // errno of the failure; EBUSY when the name is taken
    bool busy = false;           // the name is taken: try another
    const char* failedCall = ""; // "open(/dev/net/tun)" or "ioctl(TUNSETIFF)"
    std::string name;            // the kernel's name of the device
};

TunOpenResult openTunDevice(const std::string& name);

} // namespace platform
