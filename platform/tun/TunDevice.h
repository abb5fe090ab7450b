// Opening a Linux tun device: layer 3 (IFF_TUN), bare IP packets (IFF_NO_PI), and only a device
// of that name that nobody has yet (IFF_TUN_EXCL), so a device in use counts as taken. The device
// belongs to the calling thread's network namespace and goes away when its descriptor is closed.
// Asked for offloads, it is opened with the virtio-net header in front of every packet
// (IFF_VNET_HDR) and takes checksums and TCP segmentation (TUNSETOFFLOAD: TUN_F_CSUM, TUN_F_TSO4,
// TUN_F_TSO6), so the kernel hands over large TCP segments and takes large ones; where the kernel
// refuses either, the device is opened in the plain form (see platform/tun/TunOffload.h).
#pragma once

#include <string>

namespace platform {

struct TunOpenResult {
    int fd = -1;                 // open, non-blocking and close-on-exec; -1 on failure
    int error = 0;               // errno of the failure; EBUSY when the name is taken
    bool busy = false;           // the name is taken: try another
    const char* failedCall = ""; // "open(/dev/net/tun)" or "ioctl(TUNSETIFF)"
    std::string name;            // the kernel's name of the device
    bool offload = false;        // opened with the virtio-net header and the offloads
};

TunOpenResult openTunDevice(const std::string& name, bool offload = false);

} // namespace platform
