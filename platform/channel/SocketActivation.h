// Sockets handed over by the service manager (systemd socket activation): the manager starts the
// helper when a client connects and passes the listening socket as descriptor 3, announcing it
// in LISTEN_PID and LISTEN_FDS.
#pragma once

#include <vector>

namespace platform {

// The first descriptor a service manager passes.
constexpr int kListenFdsStart = 3;

// The descriptors passed to this process: none unless LISTEN_PID names this process and
// LISTEN_FDS is a count. Both variables (and LISTEN_FDNAMES) are removed, so children started
// later do not take the sockets for theirs. The descriptors are marked close-on-exec.
std::vector<int> takeListenFds();

} // namespace platform
