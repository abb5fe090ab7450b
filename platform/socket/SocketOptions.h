// Socket options the engine sets on its own sockets. Each returns false, with errno set, when
// the system refuses the option.
#pragma once

#include <string>

namespace platform {

// Lets a socket bind an address that another socket still holds (SO_REUSEADDR).
bool setReuseAddress(int fd);

// Keeps a socket's traffic on one interface (SO_BINDTODEVICE): its packets leave through that
// interface whatever the routing table says, so a relay socket never loops back into the tun
// device whose routes cover the relay's address.
bool bindToDevice(int fd, const std::string& interfaceName);

} // namespace platform
