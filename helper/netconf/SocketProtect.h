// Keeping a socket out of the tunnel: relay control and data sockets and direct outbounds are
// bound to the machine's primary interface, so their packets leave through it even though the
// tunnel's routes cover their destinations.
#pragma once

#include <string>

namespace kvproxy {

// Binds `fd` to the interface of the IPv4 default route (or, without one, of the IPv6 default
// route). False, with the reason in `error`, when there is no default route or the system
// refused the binding.
bool protectSocket(int fd, std::string& error);

} // namespace kvproxy
