// Socket options the engine sets on its own sockets. Each returns false, with errno set, when
// the system refuses the option.
#pragma once

namespace platform {

// Lets a socket bind an address that another socket still holds (SO_REUSEADDR).
bool setReuseAddress(int fd);

} // namespace platform
